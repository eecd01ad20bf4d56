// One path through the probe's steps: the explanation, then, where this
// build loads plug-ins, the load as a host does it. posix/probe.cpp does
// both; windows/probe.cpp explains only, because the load runs each plug-in
// in a forked child process, which Windows has no equivalent of.
#pragma once

#include <string>

#include "tools/probe/output.h"

namespace variant_shim::probe {

// False where the probe only explains: its rows then hold no effect, and a
// row that was explained has status 0 and the result "explained", or, where
// the files show that a shim's entry will hand over null, status 6 and its
// sentence (KnownNull).
extern const bool kProbeLoads;

// The row for the path `given`, as the command line took it (UTF-8). Where
// the probe loads, each plug-in has `loadSeconds` to finish (Load).
Row Probe(const std::string& given, unsigned loadSeconds);

}  // namespace variant_shim::probe
