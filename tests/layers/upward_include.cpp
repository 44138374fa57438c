// Built only by the test of the layers: a file of the bottom layer that
// reaches up to the commands, which the build must refuse.
#include "host/base/host_error.h"
#include "host/commands/run_command.h"
