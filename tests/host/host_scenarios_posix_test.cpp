// First-call scenarios of the layouts of Linux and Apple (the bundle layout,
// the Linux file layout), whose host can open a shim as a bundle and make
// links, in the layout of the factory this program is built with
// (host_layout.h). Each runs in a fresh host process.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/host_layout.h"

using namespace variant_shim::test;
using namespace variant_shim::test::layout;

namespace fs = std::filesystem;

namespace {

// The second way hosts load a plug-in, Mac hosts above all: the shim's
// bundle (a folder, or the file of the file layout) through CFBundleCreate,
// each entry through CFBundleGetFunctionPointerForName.
TEST(Forwarding, AHostThatOpensTheShimAsABundleGetsTheSameForwarding) {
  for (const VariantCase& c : {VariantCase{"Mono", 1}, VariantCase{"Mono SC", 3}, VariantCase{"Stereo", 0}}) {
    SCOPED_TRACE(c.variant);
    const ProcessResult r = Host({"bundle=" + BundleOf(BuiltShim(c.variant)), "inert", "vst=11",
                                  std::string(kOlderEntry) + "=22", "calls=" + BuiltMain()});
    EXPECT_EQ(r.Line("bundle"), "bundle ok");
    EXPECT_EQ(r.Line("inert"), kInert);
    EXPECT_EQ(r.Line("vst"), Forwarded(0x11, c.flags));
    EXPECT_EQ(r.Line(kOlderEntry), Forwarded(0x22, c.flags, kOlderEntry));
    EXPECT_EQ(r.Line("calls"), Calls(2, 0x22, c.flags));
    ExpectLookups(r, 1);
  }
}

TEST(Lookup, FailedLookupIsNotRetriedEvenOnceTheMainBundleAppears) {
  Scene scene;
  const std::string shim = scene.Shim("Mono");
  const std::string main = BundleOf(BuiltMain());
  const ProcessResult r =
      Host({"load=" + shim, "vst=1", "symlink=" + main + "|" + scene.At(fs::path(main).filename().string()), "vst=2",
            "calls=" + BuiltMain()});
  EXPECT_EQ(r.Lines("vst")[0], Null(1));
  EXPECT_EQ(r.Line("symlink"), "symlink ok");
  EXPECT_EQ(r.Lines("vst")[1], Null(2));
  EXPECT_EQ(r.Line("calls"), kNotLoaded);
  ExpectLookups(r, 1);
}

TEST(Lookup, ShimLoadedByRelativePathIsFoundAgainstTheWorkingDirectory) {
  Scene scene;
  const std::string shim = scene.Shim("SC", "Plug-ins");
  scene.Main("Plug-ins");
  fs::create_directory(scene.At("elsewhere"));
  const std::string relative = "elsewhere/../" + shim.substr(scene.path().size() + 1);
  const ProcessResult r = Host({"load=" + relative, "vst=3"}, {}, scene.path());
  EXPECT_EQ(r.Line("vst"), Forwarded(3, 2));
  ExpectLookups(r, 1);
}

}  // namespace
