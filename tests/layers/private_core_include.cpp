// Built only by the test of the core's public headers: a file of the host
// that includes the key table, which it may, and then the core's own level
// decision, which the build must refuse.
#include "core/config/ini_keys.h"
#include "core/enforce/level_decision.h"
