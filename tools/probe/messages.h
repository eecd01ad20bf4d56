// The load's outcome as the parent tells it: the status, and the one
// sentence that says why where the binary did not load and hand over a
// valid effect.
#pragma once

#include "tools/probe/child.h"
#include "tools/probe/explain.h"
#include "tools/probe/load.h"

namespace variant_shim::probe {

// What the load of `why.binary` came to, from how its child ended (`end`,
// with everything it sent) and the `seconds` it was given.
Loaded Outcome(const Explanation& why, const ChildEnd& end, unsigned seconds);

}  // namespace variant_shim::probe
