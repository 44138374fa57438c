// The checks a host's block of records must pass before any run.
//
// The core reads each record at fixed offsets and each directory text as a
// prefix of its paths; a block that breaks one of the rules of
// TolvaneHostData would make a run that ends early or goes on without a
// piece, and still reports success. Each rule broken has its own result,
// so that a host author learns which one.
#pragma once

#include "tolvane/tolvane.h"

namespace tolvane {

// TOLVANE_OK, or the TolvaneResult of the first rule the block breaks.
// REQUIRES: `block` holds at least the version 1 fields.
int CheckHostRecords(const TolvaneHostData& block);

}  // namespace tolvane
