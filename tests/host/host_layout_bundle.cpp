// The first-call scenarios' layout on Linux and Apple: a bundle is a folder
// <Name>.vst, its binary below it in Contents/<machine folder>.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host_layout.h"
#include "support/host_fixtures.h"

namespace variant_shim::test::layout {

namespace fs = std::filesystem;

std::string BuiltShim(const std::string& variant, const std::string& product) {
  return test::BuiltShim(variant, product);
}
std::string BuiltMain() { return kMainBinary; }

std::string BundleOf(const std::string& shim) {
  return fs::path(shim).parent_path().parent_path().parent_path().string();
}

// A Mac's file system refuses a path of PATH_MAX (1024) bytes or more, and
// the shim's binary lies below its bundle: there the longest bundle path is
// that of the longest binary path it takes.
std::size_t LongestLoadableBundle() {
  if (!kOnApple) return SIZE_MAX;
  const std::string binary = test::BuiltShim("Mono");
  return 1023 - (binary.size() - BundleOf(binary).size());
}

// On Linux the shim's layer holds a loader handle of its own that it never
// closes. On Apple the host's CoreFoundation object for the main bundle is
// the very one the shim's lookup gets, and its unload unmaps the code
// whatever its references, unless the lookup has pinned it: there the host
// opens it through CoreFoundation too.
std::vector<OwnLoadsCase> MoreOwnLoads() {
  if (!kOnApple) return {};
  const std::string open = "open=" + kMainBinary;
  const std::string openBundle = "open-bundle=" + kBundles + "/Fixture.vst";
  return {
      {"CoreFoundation, then the lookup", {openBundle}, {}},
      {"the lookup, then CoreFoundation", {}, {openBundle}},
      {"both ways, before and after", {open, openBundle}, {openBundle, open}},
  };
}

std::string CopyShim(const Scratch& scene, const std::string& variant, const std::string& folder,
                     const std::string& name) {
  return CopyBundleShim(scene, variant, folder, name);
}

std::string CopyMain(const Scratch& scene, const std::string& folder) {
  fs::create_directories(scene.At(folder));
  const std::string bundle = scene.At(folder) + "/Fixture.vst";
  fs::copy(kBundles + "/Fixture.vst", bundle, fs::copy_options::recursive);
  return Binary(bundle, "Fixture");
}

}  // namespace variant_shim::test::layout
