// The probe's Apple layout where CoreFoundation gives no executable URL,
// which it does wherever the executable file is missing: the explanation
// still names the file that the bundle lacks.

#include <gtest/gtest.h>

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
  const std::string scratch = fs::canonical(dir.path()).string();  // /tmp is a link on a Mac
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
  const std::string scratch = fs::canonical(dir.path()).string();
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

}  // namespace
