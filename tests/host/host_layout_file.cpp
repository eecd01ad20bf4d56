// The first-call scenarios' layout of the Linux file layout: the main
// plug-in and each shim are plain <Name>.so files side by side, each its own
// bundle.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host_layout.h"
#include "support/scratch.h"

namespace variant_shim::test::layout {

namespace fs = std::filesystem;

std::string BuiltShim(const std::string& variant, const std::string& product) {
  return FIXTURE_FILES "/" + product + " (" + variant + ").so";
}
std::string BuiltMain() { return FIXTURE_FILES "/Fixture.so"; }

std::string BundleOf(const std::string& shim) { return shim; }

std::size_t LongestLoadableBundle() { return SIZE_MAX; }

std::vector<OwnLoadsCase> MoreOwnLoads() { return {}; }

namespace {

// A copy of the built file `from` as <folder>/<name> in `scene`; its path.
std::string Put(const Scratch& scene, const std::string& from, const std::string& folder, const std::string& name) {
  fs::create_directories(scene.At(folder));
  const std::string to = scene.At(folder) + "/" + name;
  fs::copy_file(from, to);
  return to;
}

}  // namespace

std::string CopyShim(const Scratch& scene, const std::string& variant, const std::string& folder,
                     const std::string& name) {
  const std::string built = "Fixture (" + variant + ")";
  return Put(scene, BuiltShim(variant), folder, (name.empty() ? built : name) + ".so");
}

std::string CopyMain(const Scratch& scene, const std::string& folder) {
  return Put(scene, BuiltMain(), folder, "Fixture.so");
}

}  // namespace variant_shim::test::layout
