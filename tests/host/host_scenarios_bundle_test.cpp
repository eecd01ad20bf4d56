// First-call scenarios that only the bundle layout has (Linux and Apple),
// each in a fresh host process.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/host_fixtures.h"

using namespace variant_shim::test;

namespace fs = std::filesystem;

namespace {

TEST(Lookup, HostPointedAtALinkToTheBinaryFindsTheBundleWhereTheLinkLeads) {
  Scene scene;
  const std::string binary = scene.Shim("Mono", "bundles");
  scene.LinkMain("bundles");
  fs::create_directory(scene.path() + "/vst");
  fs::create_symlink(binary, scene.path() + "/vst/Fixture (Mono).so");
  const ProcessResult r = Host({"load=" + scene.path() + "/vst/Fixture (Mono).so", "vst=5"});
  EXPECT_EQ(r.Line("vst"), Forwarded(5, 1));
  ExpectLookups(r, 1);
}

// A host that loads the shim with dlopen rather than through CoreFoundation,
// with another plug-in loaded before it: once the first call has forwarded,
// the host can still unload that plug-in. On a Mac, CoreFoundation's lookup
// by identifier finds no bundle for a shim it did not open, and then makes one
// for every loaded image, each with a loader handle it never closes; the
// lookup asks for the bundle that holds its code first, which CoreFoundation
// answers without that scan.
TEST(Lookup, APlugInLoadedBeforeTheShimCanStillBeUnloadedAfterTheFirstCall) {
  Scene scene;
  const std::string shim = scene.Shim("Mono");
  scene.LinkMain();
  const std::string other = scene.At("Other" BUNDLE_BINARY_SUFFIX);
  fs::copy_file(kMainBinary, other);
  // (The host's calls= keeps what it finds loaded: asked only once the host
  // is done with the other plug-in.)
  const ProcessResult r = Host({"open=" + other, "load=" + shim, "vst=1", "close-opened", "calls=" + other});
  ExpectHostLines(r, {"open ok", "load ok", Forwarded(1, 1), "close-opened 1 ok", kNotLoaded, Lookups(1)});
}

}  // namespace
