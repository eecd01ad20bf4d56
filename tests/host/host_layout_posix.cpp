// What the host of both POSIX layouts (host_layout_bundle.cpp,
// host_layout_file.cpp) gives the first-call scenarios: one test host
// (support/host_fixtures.h), which counts lookups where the system lets it.

#include "host/host_layout.h"
#include "support/host_fixtures.h"

namespace variant_shim::test::layout {

const char kOlderEntry[] = "macho";
// What the shim's QVPluginMain and GetPluginFactory return, and whether its
// bundleEntry and bundleExit report success.
const char kInert[] = "inert 0 0 0 0";

ProcessResult Host(const std::vector<std::string>& commands, const std::vector<std::string>& environment,
                   const std::string& workingDirectory) {
  return test::Host(commands, workingDirectory, environment);
}

void ExpectLookups(const ProcessResult& r, int count) { test::ExpectLookups(r, count); }

}  // namespace variant_shim::test::layout
