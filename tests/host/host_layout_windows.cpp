// The first-call scenarios' layout on Windows: a bundle is one DLL, and the
// host loads it by its full path, as a Windows host does.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_layout.h"
#include "support/fixtures_windows.h"

namespace variant_shim::test::layout {

const char kOlderEntry[] = "main";
// What the shim's QVPluginMain returns.
const char kInert[] = "inert 0";

ProcessResult Host(const std::vector<std::string>& commands, const std::vector<std::string>& environment,
                   const std::string& workingDirectory) {
  std::vector<std::string> command{WindowsPath(TEST_HOST)};
  command.insert(command.end(), commands.begin(), commands.end());
  ProcessResult result = RunProcess(command, environment, false, workingDirectory);
  EXPECT_TRUE(result.exited && result.status == 0) << result.out << result.err;
  return result;
}

// The Windows host prints no count of lookups.
void ExpectLookups(const ProcessResult&, int) {}

std::string BuiltShim(const std::string& variant, const std::string& product) {
  return test::BuiltShim(variant, product);
}
std::string BuiltMain() { return kMainDll; }

std::string BundleOf(const std::string& shim) { return shim; }

std::size_t LongestLoadableBundle() { return SIZE_MAX; }

// The shim's layer holds a reference of its own to the main DLL that it
// never frees; a host has no other way to load a DLL.
std::vector<OwnLoadsCase> MoreOwnLoads() { return {}; }

std::string CopyShim(const Scratch& scene, const std::string& variant, const std::string& folder,
                     const std::string& name) {
  return CopyDll(scene, BuiltShim(variant), folder, name.empty() ? "Fixture (" + variant + ")" : name);
}

std::string CopyMain(const Scratch& scene, const std::string& folder) {
  return CopyDll(scene, kMainDll, folder, "Fixture");
}

}  // namespace variant_shim::test::layout
