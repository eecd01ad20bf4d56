// One path through the probe's steps: the explanation, then the load as a
// host does it (load.h), in a child process of its own on every system.
#pragma once

#include <string>

#include "tools/probe/output.h"

namespace variant_shim::probe {

// The row for the path `given`, as the command line took it (UTF-8). Each
// plug-in has `loadSeconds` to finish (Load).
Row Probe(const std::string& given, unsigned loadSeconds);

}  // namespace variant_shim::probe
