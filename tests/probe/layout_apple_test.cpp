// The probe's Apple layout where CoreFoundation gives no executable URL,
// which it does wherever the executable file is missing: the explanation
// still names the file that the bundle lacks. And the bundle a shim reached
// through a folder link finds as its own, which is what dyld recorded.

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "probe_test_paths.h"
#include "support/scratch.h"
#include "tools/probe/explain.h"
#include "tools/probe/layout.h"
#include "tools/probe/status.h"

namespace {

namespace fs = std::filesystem;
using namespace variant_shim::probe;

// A bundle folder with an Info.plist whose dictionary holds `keys`, and no
// executable.
std::string BundleWithoutExecutable(const std::string& folder, const std::string& keys) {
  fs::create_directories(folder + "/Contents/MacOS");
  std::ofstream(folder + "/Contents/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict><key>CFBundlePackageType</key><string>BNDL</string>"
      << keys << "</dict></plist>\n";
  return folder;
}

TEST(AppleLayout, NamesTheExecutableThatAMainBundleLacks) {
  const variant_shim::test::Scratch dir;
  const std::string scratch = dir.path();
  for (const char* name : {"Demo", "Demo (Mono)"}) {
    fs::copy(std::string(kDemoBundlesDir) + "/" + name + ".vst", scratch + "/" + name + ".vst",
             fs::copy_options::recursive);
  }
  const std::string main = scratch + "/Demo.vst";
  const std::optional<std::string> executable = BundleExecutable(main);
  ASSERT_TRUE(executable && fs::is_regular_file(*executable));
  fs::remove(*executable);
  EXPECT_EQ(BundleExecutable(main), executable);

  const Explained folder = Explain(main);
  EXPECT_EQ(folder.status, kStatusNoSuchFile);
  EXPECT_EQ(folder.error, "It is a bundle, but its executable " + *executable + " does not exist.");

  const Explained shim = Explain(scratch + "/Demo (Mono).vst");
  ASSERT_TRUE(shim.ok) << shim.error;
  EXPECT_TRUE(shim.why.mainBundleExists);
  EXPECT_EQ(shim.why.mainExecutable, *executable);
  EXPECT_FALSE(shim.why.mainExecutableExists);
  EXPECT_EQ(WhyNull(shim.why, ""),
            "Its VST 2 entry returned null: the shim found no main plug-in, because the main bundle's executable " +
                *executable + " does not exist.");
}

// The name CoreFoundation would look for, in the order it looks.
TEST(AppleLayout, NamesAMissingExecutableAsCoreFoundationLooksForIt) {
  const variant_shim::test::Scratch dir;
  const std::string scratch = dir.path();
  const struct {
    const char* folder;
    const char* keys;
    const char* expected;  // inside Contents/MacOS/; null for none
  } cases[] = {
      {"Named.vst", "<key>CFBundleExecutable</key><string>Other</string>", "Other"},
      {"Unnamed.vst", "", "Unnamed"},
      {"Old.vst", "<key>NSExecutable</key><string>Older</string>", "Older"},
      {"EmptyName.vst", "<key>CFBundleExecutable</key><string></string>", "EmptyName"},
      {"Slash.vst", "<key>CFBundleExecutable</key><string>sub/Plug</string>", nullptr},
  };
  for (const auto& c : cases) {
    const std::string folder = BundleWithoutExecutable(scratch + "/" + c.folder, c.keys);
    const std::optional<std::string> expected =
        c.expected == nullptr ? std::nullopt : std::optional<std::string>(folder + "/Contents/MacOS/" + c.expected);
    EXPECT_EQ(BundleExecutable(folder), expected) << c.folder;
  }
}

// plug-ins/Demo (SC).vst, a link to real/Demo (Mono).vst: from macOS 12 on
// dyld records the binary's path with links resolved, so the shim's bundle
// is the target and its variant Mono, and the probe says so; before, dyld
// kept the name given, and the link's name gives SC.
TEST(AppleLayout, AShimReachedThroughAFolderLinkIsTheBundleDyldRecorded) {
  const variant_shim::test::Scratch dir;
  const std::string scratch = dir.path();
  fs::create_directories(scratch + "/real");
  fs::create_directories(scratch + "/plug-ins");
  fs::copy(std::string(kDemoBundlesDir) + "/Demo (Mono).vst", scratch + "/real/Demo (Mono).vst",
           fs::copy_options::recursive);
  fs::create_directory_symlink(scratch + "/real/Demo (Mono).vst", scratch + "/plug-ins/Demo (SC).vst");
  const std::string binary = scratch + "/plug-ins/Demo (SC).vst/Contents/MacOS/Demo (Mono)";
  struct utsname system {};
  const bool resolved = uname(&system) == 0 && std::atoi(system.release) >= 21;

  EXPECT_EQ(BundleOfBinary(binary), scratch + (resolved ? "/real/Demo (Mono).vst" : "/plug-ins/Demo (SC).vst"));
  const Explained shim = Explain(binary);
  ASSERT_TRUE(shim.ok) << shim.error;
  EXPECT_EQ(shim.why.flags, resolved ? 1u : 2u);
  EXPECT_EQ(shim.why.mainBundle, scratch + (resolved ? "/real/Demo.vst" : "/plug-ins/Demo.vst"));
}

}  // namespace
