// The probe's explanation, from a table: each case lays out copies of the
// demo bundles in a scratch folder (links, "..", renamed folders) and states
// what the shim will find there, as the shim's own rules give it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "probe_test_paths.h"
#include "support/scratch.h"
#include "tools/probe/explain.h"
#include "tools/probe/layout.h"
#include "tools/probe/status.h"

namespace {

namespace fs = std::filesystem;
using namespace variant_shim::probe;

// A scratch folder with copies of the demo bundles.
class DemoScene : public variant_shim::test::Scratch {
 public:
  // A copy of the demo bundle `built` ("Demo (Mono)") as <as>.vst.
  void Copy(const std::string& built, const std::string& as) const {
    fs::create_directories(fs::path(At(as)).parent_path());
    fs::copy(std::string(kDemoBundlesDir) + "/" + built + ".vst", At(as + ".vst"), fs::copy_options::recursive);
  }
  void LinkFolder(const std::string& target, const std::string& link) const {
    fs::create_directories(fs::path(At(link)).parent_path());
    fs::create_directory_symlink(At(target), At(link));
  }
};

// The binary of a bundle folder <folder>.vst whose executable is `name`.
std::string Binary(const std::string& folder, const std::string& name) {
  return folder + ".vst/Contents/" + ExecutableFolder() + "/" + name + ".so";
}

struct ExplainCase {
  const char* label;
  // Lays out the case and returns the path to explain, relative to the scratch folder.
  std::function<std::string(const DemoScene&)> arrange;
  int status;          // 0 where it is explained
  const char* bundle;  // relative; "" for none
  VariantFlags flags;
  const char* mainBundle;  // relative
  bool mainExists;
  std::vector<std::string> warnings;  // a part of each warning, in order
};

void PrintTo(const ExplainCase& c, std::ostream* os) { *os << c.label; }

const ExplainCase kCases[] = {
    {"ShimFolder",
     [](const DemoScene& s) {
       s.Copy("Demo (Mono)", "Demo (Mono)");
       s.Copy("Demo", "Demo");
       return std::string("Demo (Mono).vst");
     },
     0,
     "Demo (Mono).vst",
     1,
     "Demo.vst",
     true,
     {}},
    {"MainPluginIsItsOwnMain",
     [](const DemoScene& s) {
       s.Copy("Demo", "Demo");
       return Binary("Demo", "Demo");
     },
     0,
     "Demo.vst",
     0,
     "Demo.vst",
     true,
     {}},
    // The case a host and the probe once disagreed on: "link/.." leads up
    // from where the link points, and the shim finds its bundle there.
    {"BinaryReachedUpOutOfALinkedFolder",
     [](const DemoScene& s) {
       s.Copy("Demo (Mono)", "real/Demo (Mono)");
       s.Copy("Demo", "real/Demo");
       fs::create_directory(s.At("real/inner"));
       s.LinkFolder("real/inner", "link");
       return Binary("link/../Demo (Mono)", "Demo (Mono)");
     },
     0,
     "real/Demo (Mono).vst",
     1,
     "real/Demo.vst",
     true,
     {}},
    {"BinaryReachedUpOutOfALinkedFolderWithoutItsMain",
     [](const DemoScene& s) {
       s.Copy("Demo (Mono)", "real/Demo (Mono)");
       s.Copy("Demo", "Demo");  // where folding the name would look
       fs::create_directory(s.At("real/inner"));
       s.LinkFolder("real/inner", "link");
       return Binary("link/../Demo (Mono)", "Demo (Mono)");
     },
     0,
     "real/Demo (Mono).vst",
     1,
     "real/Demo.vst",
     false,
     {}},
    {"ShimFolderLinkKeepsTheLinksName",
     [](const DemoScene& s) {
       s.Copy("Demo (Mono)", "real/Demo (Mono)");
       s.Copy("Demo", "plug-ins/Demo");
       s.LinkFolder("real/Demo (Mono).vst", "plug-ins/Demo (SC).vst");
       return Binary("plug-ins/Demo (SC)", "Demo (Mono)");
     },
     0,
     "plug-ins/Demo (SC).vst",
     2,
     "plug-ins/Demo.vst",
     true,
     {}},
    {"LinkToTheBinaryIsFollowedToItsBundle",
     [](const DemoScene& s) {
       s.Copy("Demo (Mono)", "bundles/Demo (Mono)");
       s.Copy("Demo", "bundles/Demo");
       fs::create_directory(s.At("loose"));
       fs::create_symlink(s.At(Binary("bundles/Demo (Mono)", "Demo (Mono)")), s.At("loose/Plug (SC).so"));
       return std::string("loose/Plug (SC).so");
     },
     0,
     "bundles/Demo (Mono).vst",
     1,
     "bundles/Demo.vst",
     true,
     {}},
    // Tags that work, but probably not as meant.
    {"TagWithoutAVariantGetsFlagsZero",
     [](const DemoScene& s) {
       s.Copy("Demo (Mono)", "Demo (Stereo)");
       s.Copy("Demo", "Demo");
       return std::string("Demo (Stereo).vst");
     },
     0,
     "Demo (Stereo).vst",
     0,
     "Demo.vst",
     true,
     {"The tag '(Stereo)' names no variant the main plug-in knows: it gets flags 0, the same as the main plug-in "
      "itself"}},
    {"TextAfterTheTag",
     [](const DemoScene& s) {
       s.Copy("Demo (Mono)", "Acme Fuzz (Mono) copy");
       return std::string("Acme Fuzz (Mono) copy.vst");
     },
     0,
     "Acme Fuzz (Mono) copy.vst",
     1,
     "Acme Fuzzcopy.vst",
     false,
     {"text after the tag, so the shim looks for the main bundle \"Acme Fuzzcopy.vst\": the folder was probably "
      "renamed"}},
    {"TagInAParentFolder",
     [](const DemoScene& s) {
       s.Copy("Demo (Mono)", "Plug-Ins (old)/Demo Mono");
       return std::string("Plug-Ins (old)/Demo Mono.vst");
     },
     0,
     "Plug-Ins (old)/Demo Mono.vst",
     0,
     "Plug-Ins/Demo Mono.vst",
     false,
     {"The tag '(old)' names no variant", "Its tag '(old)' is not in its own folder name but in a parent folder's"}},
    {"ParenthesesInAParentFolderAndATagOfItsOwn",
     [](const DemoScene& s) {
       s.Copy("Demo (Mono)", "Plug-Ins (old)/Demo (Mono)");
       s.Copy("Demo", "Plug-Ins (old)/Demo");
       return std::string("Plug-Ins (old)/Demo (Mono).vst");
     },
     0,
     "Plug-Ins (old)/Demo (Mono).vst",
     1,
     "Plug-Ins (old)/Demo.vst",
     true,
     {}},
    // Only a shim derives a main bundle from its path: a plain plug-in under
    // a parenthesised folder is its own main.
    {"PlainMainUnderATaggedParent",
     [](const DemoScene& s) {
       s.Copy("Demo", "out (old)/Demo");
       return std::string("out (old)/Demo.vst");
     },
     0,
     "out (old)/Demo.vst",
     0,
     "out (old)/Demo.vst",
     true,
     {}},
    {"NoSuchFile",
     [](const DemoScene&) { return std::string("Gone (Mono).vst"); },
     kStatusNoSuchFile,
     "",
     0,
     "",
     false,
     {}},
    {"LinkedFolderUpToNothing",
     [](const DemoScene& s) {
       s.Copy("Demo (Mono)", "Demo (Mono)");  // by name, "link/.." would be here
       fs::create_directories(s.At("real/inner"));
       s.LinkFolder("real/inner", "link");
       return Binary("link/../Demo (Mono)", "Demo (Mono)");
     },
     kStatusNoSuchFile,
     "",
     0,
     "",
     false,
     {}},
};

class Explains : public ::testing::TestWithParam<ExplainCase> {};

TEST_P(Explains, WhatTheShimWillFind) {
  const ExplainCase& c = GetParam();
  const DemoScene scratch;
  const std::string given = scratch.At(c.arrange(scratch));
  const Explained explained = Explain(given);
  ASSERT_EQ(explained.ok, c.status == 0) << explained.error;
  if (!explained.ok) {
    EXPECT_EQ(explained.status, c.status) << explained.error;
    return;
  }
  const Explanation& why = explained.why;
  EXPECT_EQ(why.bundle, scratch.At(c.bundle));
  EXPECT_EQ(why.flags, c.flags);
  EXPECT_EQ(why.mainBundle, scratch.At(c.mainBundle));
  EXPECT_EQ(why.mainBundleExists, c.mainExists);
  if (c.mainExists) {
    EXPECT_EQ(why.mainExportsEntry, Tri::Yes);
  }
  EXPECT_EQ(why.binaryIsShim, c.mainBundle != std::string(c.bundle));
  ASSERT_EQ(why.warnings.size(), c.warnings.size()) << ::testing::PrintToString(why.warnings);
  for (std::size_t i = 0; i < c.warnings.size(); ++i) {
    EXPECT_NE(why.warnings[i].find(c.warnings[i]), std::string::npos) << why.warnings[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Explains, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.label); });

// Where the shim found no main plug-in, the sentence names the main bundle
// that the shim looked for, the one beside where its bundle really is.
TEST(ExplainWhyNull, NamesTheMainBundleBesideTheRealFolder) {
  const DemoScene scratch;
  scratch.Copy("Demo (Mono)", "real/Demo (Mono)");
  scratch.Copy("Demo", "Demo");
  fs::create_directory(scratch.At("real/inner"));
  scratch.LinkFolder("real/inner", "link");
  const Explained explained = Explain(scratch.At(Binary("link/../Demo (Mono)", "Demo (Mono)")));
  ASSERT_TRUE(explained.ok) << explained.error;
  EXPECT_EQ(WhyNull(explained.why, ""),
            "Its VST 2 entry returned null: the shim found no main plug-in, because the main bundle " +
                scratch.At("real/Demo.vst") +
                " does not exist (it must stand beside the shim, named without the tag).");
}

#if defined(__linux__)
// The Linux layer takes no executable from a main bundle whose Info.plist is
// there but cannot be read, and the sentence says that it met such a plist,
// not one that names no usable executable.
TEST(ExplainWhyNull, TellsAMainInfoPlistThatCannotBeReadFromOneThatNamesNoUsableExecutable) {
  struct PlistCase {
    const char* what;
    std::string bytes;
    std::string reason;
  };
  const std::string prefix =
      "Its VST 2 entry returned null: the shim found no main plug-in, because the main bundle's ";
  for (const PlistCase& c : {PlistCase{"binary", "bplist00\xD1\x01\x02QKQv", "Info.plist is there but cannot be read"},
                             PlistCase{"names ../x",
                                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                       "<key>CFBundleExecutable</key><string>../x</string></dict></plist>",
                                       "Info.plist names no usable executable."}}) {
    SCOPED_TRACE(c.what);
    const DemoScene scratch;
    scratch.Copy("Demo (Mono)", "Demo (Mono)");
    scratch.Copy("Demo", "Demo");
    std::ofstream(scratch.At("Demo.vst/Contents/Info.plist"), std::ios::trunc) << c.bytes;
    const Explained explained = Explain(scratch.At("Demo (Mono).vst"));
    ASSERT_TRUE(explained.ok) << explained.error;
    EXPECT_EQ(explained.why.mainExecutable, "");
    EXPECT_EQ(WhyNull(explained.why, "").rfind(prefix + c.reason, 0), 0u) << WhyNull(explained.why, "");
  }
}
#endif

}  // namespace
