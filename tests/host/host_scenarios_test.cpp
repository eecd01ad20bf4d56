// First-call scenarios of every layout, in the layout of the factory this
// program is built with (host_layout.h). Each runs in a fresh host process:
// the forwarding state lives as long as the process, and the shipped shim
// has no reset.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host_layout.h"

using namespace variant_shim::test;
using namespace variant_shim::test::layout;

namespace {

const std::string kOlder = kOlderEntry;

// The VST 2 entry with host 0x11, the older entry with 0x22, the VST 2 entry
// again with 0x33: each call hands the main entry its own host value and the
// variant's flags.
TEST(Forwarding, EachVariantHandsItsFlagsAndTheHostValueToTheMainEntry) {
  for (const VariantCase& c :
       {VariantCase{"Mono", 1}, VariantCase{"SC", 2}, VariantCase{"Mono SC", 3}, VariantCase{"Stereo", 0}}) {
    SCOPED_TRACE(c.variant);
    const ProcessResult r =
        Host({"load=" + BuiltShim(c.variant), "vst=11", kOlder + "=22", "vst=33", "calls=" + BuiltMain()});
    EXPECT_EQ(r.Lines("vst"), (std::vector<std::string>{Forwarded(0x11, c.flags), Forwarded(0x33, c.flags)}));
    EXPECT_EQ(r.Line(kOlder), Forwarded(0x22, c.flags, kOlderEntry));
    EXPECT_EQ(r.Line("calls"), Calls(3, 0x33, c.flags));
    ExpectLookups(r, 1);
  }
}

TEST(Forwarding, OlderEntryFirstSharesTheOneLookup) {
  const ProcessResult r = Host({"load=" + BuiltShim("SC"), kOlder + "=5", "vst=6", "calls=" + BuiltMain()});
  EXPECT_EQ(r.Line(kOlder), Forwarded(5, 2, kOlderEntry));
  EXPECT_EQ(r.Line("vst"), Forwarded(6, 2));
  EXPECT_EQ(r.Line("calls"), Calls(2, 6, 2));
  ExpectLookups(r, 1);
}

// The Mono shim's first call, the SC shim's first call through the older
// entry, and the Mono shim's again, all to the one main plug-in.
TEST(Forwarding, TwoVariantsInOneProcessEachForwardTheirOwnFlags) {
  const ProcessResult r = Host({"load=" + BuiltShim("Mono"), "vst=1", "load=" + BuiltShim("SC"), kOlder + "=2",
                                "load=" + BuiltShim("Mono"), "vst=3", "calls=" + BuiltMain()});
  EXPECT_EQ(r.Lines("vst"), (std::vector<std::string>{Forwarded(1, 1), Forwarded(3, 1)}));
  EXPECT_EQ(r.Line(kOlder), Forwarded(2, 2, kOlderEntry));
  EXPECT_EQ(r.Line("calls"), Calls(3, 3, 1));
  ExpectLookups(r, 2);
}

TEST(Forwarding, InertExportsReturnZeroAndChangeNothing) {
  const ProcessResult r = Host({"load=" + BuiltShim("Mono"), "inert", "calls=" + BuiltMain(), "vst=7", "inert", "vst=8",
                                "calls=" + BuiltMain()});
  EXPECT_EQ(r.Lines("inert"), (std::vector<std::string>{kInert, kInert}));
  const std::vector<std::string> calls = r.Lines("calls");
  ASSERT_EQ(calls.size(), 2u) << r.out;
  // No lookup before the first VST 2 call: the main plug-in is not loaded.
  EXPECT_EQ(calls[0], kNotLoaded);
  EXPECT_EQ(r.Lines("vst"), (std::vector<std::string>{Forwarded(7, 1), Forwarded(8, 1)}));
  EXPECT_EQ(calls[1], Calls(2, 8, 1));
  ExpectLookups(r, 1);
}

// A host that loads the main plug-in itself, to scan it, and is done with it
// before the next call through the shim: one unload for each of its own
// loads. The main's code must stay where the shim forwards to, for the
// second call; the layout's system may add ways of loading it (MoreOwnLoads).
TEST(Lookup, MainStaysLoadedAfterTheHostUnloadsItsOwnLoadsOfIt) {
  const std::string open = "open=" + BuiltMain();
  std::vector<OwnLoadsCase> cases = {
      {"loaded, then the lookup", {open}, {}},
      {"loaded before and after the lookup", {open, open}, {open}},
  };
  for (const OwnLoadsCase& c : MoreOwnLoads()) cases.push_back(c);
  for (const OwnLoadsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> commands = c.beforeLookup;
    commands.insert(commands.end(), {"load=" + BuiltShim("Mono"), "vst=1"});
    commands.insert(commands.end(), c.afterLookup.begin(), c.afterLookup.end());
    commands.insert(commands.end(), {"close-opened", "vst=2", "calls=" + BuiltMain()});
    const ProcessResult r = Host(commands);
    EXPECT_EQ(r.Lines("vst"), (std::vector<std::string>{Forwarded(1, 1), Forwarded(2, 1)}));
    EXPECT_EQ(r.Line("close-opened"),
              "close-opened " + std::to_string(c.beforeLookup.size() + c.afterLookup.size()) + " ok");
    EXPECT_EQ(r.Line("calls"), Calls(2, 2, 1));
    ExpectLookups(r, 1);
  }
}

TEST(Lookup, NoMainPlugInMeansNullForTheHost) {
  // No main plug-in beside the shim; one without QVPluginMain.
  for (const std::string& shim : {BuiltShim("Mono", "Orphan"), BuiltShim("SC", "NoEntry")}) {
    SCOPED_TRACE(shim);
    const ProcessResult r = Host({"load=" + shim, "vst=1", kOlder + "=2"});
    EXPECT_EQ(r.Line("vst"), Null(1));
    EXPECT_EQ(r.Line(kOlder), Null(2, kOlderEntry));
    ExpectLookups(r, 1);
  }
}

TEST(Lookup, ShimWithoutTagResolvesToItselfAndGivesNull) {
  Scene scene;
  const std::string shim = scene.Shim("Mono", "", "Lonely");  // named "Lonely": no tag
  const std::string main = scene.Main();                      // not to be taken
  const ProcessResult r = Host({"load=" + shim, "vst=1", kOlder + "=2", "calls=" + main});
  EXPECT_EQ(r.Line("vst"), Null(1));
  EXPECT_EQ(r.Line(kOlder), Null(2, kOlderEntry));
  EXPECT_EQ(r.Line("calls"), kNotLoaded);
  ExpectLookups(r, 1);
}

// The same product installed twice (say, for the user and for the system),
// both scanned in one process: each shim's identifier is declared by both
// installs' shims. The host loads both shims, calls the second, asks both
// mains what they were called with, then calls the first shim and asks its
// main: each shim handed its call to the main of its own install and to no
// other.
TEST(Lookup, TwoInstallsOfOneShimEachForwardToTheirOwnMainPlugIn) {
  Scene scene;
  const std::string userShim = scene.Shim("Mono", "user"), userMain = scene.Main("user");
  const std::string systemShim = scene.Shim("Mono", "system"), systemMain = scene.Main("system");
  const ProcessResult r = Host({"load=" + userShim, "load=" + systemShim, "vst=1", "calls=" + userMain,
                                "calls=" + systemMain, "load=" + userShim, "vst=2", "calls=" + userMain});
  EXPECT_EQ(r.Lines("vst"), (std::vector<std::string>{Forwarded(1, 1), Forwarded(2, 1)}));
  EXPECT_EQ(r.Lines("calls"), (std::vector<std::string>{kNotLoaded, Calls(1, 1, 1), Calls(1, 2, 1)}));
  ExpectLookups(r, 2);
}

TEST(Lookup, NonAsciiFolderNamesFindTheirMainPlugIn) {
  // "ü"; "Ý", whose second byte in UTF-8, 0x9D, has no Windows Latin-1
  // character; Chinese; kana; and an emoji outside the Basic Multilingual
  // Plane (a surrogate pair in UTF-16, four bytes in UTF-8).
  for (const char* name :
       {"M\xC3\xBCsik", "\xC3\x9D", "\xE6\x8F\x92\xE4\xBB\xB6", "\xE3\x81\x8B\xE3\x81\xAA", "Synth \xF0\x9F\x8E\xB9"}) {
    SCOPED_TRACE(name);
    Scene scene;
    const std::string shim = scene.Shim("Mono SC", name);
    const std::string main = scene.Main(name);
    const ProcessResult r = Host({"load=" + shim, "vst=9", "calls=" + main, "calls=" + BuiltMain()});
    EXPECT_EQ(r.Line("vst"), Forwarded(9, 3));
    const std::vector<std::string> calls = r.Lines("calls");
    ASSERT_EQ(calls.size(), 2u) << r.out;
    EXPECT_EQ(calls[0], Calls(1, 9, 3));
    EXPECT_EQ(calls[1], kNotLoaded);
  }
}

// The shim's bundle path is written into a buffer of 1024 bytes with its
// terminating zero: a path of 1023 bytes fits, one of 1024 does not (on
// Windows both lie beyond MAX_PATH, so the module's name is read into a
// buffer larger than the first one tried). A Mac cannot reach that edge: its
// file system refuses a path of PATH_MAX (1024) bytes, and the shim's binary
// lies below its bundle. There the longest bundle a Mac loads must resolve.
TEST(Lookup, ShimPathOf1023BytesResolvesAnd1024DoesNot) {
  struct LengthCase {
    std::size_t bundle;  // the bundle path's length in bytes
    bool resolves;
  };
  const std::size_t longest = LongestLoadableBundle();
  const std::vector<LengthCase> cases =
      longest < 1024 ? std::vector<LengthCase>{{longest, true}} : std::vector<LengthCase>{{1023, true}, {1024, false}};
  // The bundle's own name, with the separator before it.
  const std::size_t leaf = std::filesystem::u8path(BundleOf(BuiltShim("Mono"))).filename().u8string().size() + 1;
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.bundle);
    Scene scene;
    // Pad with folders of at most 201 bytes up to the exact length, each
    // with the separator before it.
    std::filesystem::path folder;
    std::size_t need = c.bundle - leaf - scene.path().size();
    for (; need > 202; need -= 101) folder /= std::string(100, 'p');
    folder /= std::string(need - 1, 'p');
    const std::string shim = scene.Shim("Mono", folder.u8string());
    ASSERT_EQ(BundleOf(shim).size(), c.bundle);
    scene.Main(folder.u8string());
    const ProcessResult r = Host({"load=" + shim, "vst=4"});
    EXPECT_EQ(r.Line("vst"), c.resolves ? Forwarded(4, 1) : Null(4));
  }
}

}  // namespace
