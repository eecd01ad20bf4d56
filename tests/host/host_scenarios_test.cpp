// First-call scenarios. Each runs in a fresh host process: the forwarding
// state lives as long as the process, and the shipped shim has no reset.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/host_fixtures.h"

using namespace variant_shim::test;

namespace fs = std::filesystem;

namespace {

std::string ShimBinary(const std::string& variant, const std::string& product = "Fixture") {
  return BuiltShim(variant, product);
}

TEST(Forwarding, EachVariantHandsItsFlagsAndTheHostValueToTheMainEntry) {
  for (const VariantCase& c : kVariants) {
    SCOPED_TRACE(c.variant);
    const ProcessResult r = Host(EveryEntryCommands(ShimBinary(c.variant), "macho", kMainBinary));
    ExpectEveryEntryForwarded(r, c, "macho");
    ExpectLookups(r, 1);
  }
}

// The second way hosts load a plug-in, Mac hosts above all: the bundle folder
// through CFBundleCreate, each entry through CFBundleGetFunctionPointerForName.
TEST(Forwarding, AHostThatOpensTheBundleFolderGetsTheSameForwarding) {
  for (const VariantCase& c : {VariantCase{"Mono", 1}, VariantCase{"Mono SC", 3}, VariantCase{"Stereo", 0}}) {
    SCOPED_TRACE(c.variant);
    const ProcessResult r = Host({"bundle=" + kBundles + "/Fixture (" + c.variant + ").vst", "inert", "vst=11",
                                  "macho=22", "calls=" + kMainBinary});
    EXPECT_EQ(r.Line("bundle"), "bundle ok");
    EXPECT_EQ(r.Line("inert"), "inert 0 0 0 0");
    EXPECT_EQ(r.Line("vst"), Forwarded(0x11, c.flags));
    EXPECT_EQ(r.Line("macho"), Forwarded(0x22, c.flags, "macho"));
    EXPECT_EQ(r.Line("calls"), Calls(2, 0x22, c.flags));
    ExpectLookups(r, 1);
  }
}

TEST(Forwarding, OlderEntryFirstSharesTheOneLookup) {
  const ProcessResult r = Host({"load=" + ShimBinary("SC"), "macho=5", "vst=6", "calls=" + kMainBinary});
  EXPECT_EQ(r.Line("macho"), Forwarded(5, 2, "macho"));
  EXPECT_EQ(r.Line("vst"), Forwarded(6, 2));
  EXPECT_EQ(r.Line("calls"), Calls(2, 6, 2));
  ExpectLookups(r, 1);
}

TEST(Forwarding, TwoVariantsInOneProcessEachForwardTheirOwnFlags) {
  const ProcessResult r = Host(TwoVariantsCommands(ShimBinary("Mono"), ShimBinary("SC")));
  ExpectEachVariantItsOwnFlags(r);
  ExpectLookups(r, 2);
}

TEST(Forwarding, InertExportsReturnZeroAndChangeNothing) {
  const ProcessResult r = Host({"load=" + ShimBinary("Mono"), "inert", "calls=" + kMainBinary, "vst=7", "inert",
                                "vst=8", "calls=" + kMainBinary});
  const std::vector<std::string> inert = r.Lines("inert");
  ASSERT_EQ(inert.size(), 2u);
  EXPECT_EQ(inert[0], "inert 0 0 0 0");
  EXPECT_EQ(inert[1], "inert 0 0 0 0");
  // No lookup before the first VST 2 call: the main plug-in is not loaded.
  EXPECT_EQ(r.Lines("calls")[0], kNotLoaded);
  EXPECT_EQ(r.Lines("vst")[0], Forwarded(7, 1));
  EXPECT_EQ(r.Lines("vst")[1], Forwarded(8, 1));
  EXPECT_EQ(r.Lines("calls")[1], Calls(2, 8, 1));
  ExpectLookups(r, 1);
}

// A host that opens the main plug-in itself, to scan it, and is done with it
// before the next call through the shim: one unload for each of its own
// loads. The main's code must stay where the shim forwards to. On Linux (and
// Windows) the shim's layer holds a loader handle of its own that it never
// closes; on Apple the host's CoreFoundation object for the main bundle is the
// very one the shim's lookup gets, and its unload unmaps the code whatever
// its references, unless the lookup has pinned it. The CoreFoundation cases
// run on a Mac only.
TEST(Lookup, MainStaysLoadedAfterTheHostUnloadsItsOwnLoadsOfIt) {
  const std::string open = "open=" + kMainBinary;
  const std::vector<OwnLoadsCase> cases = {
    {"dlopen, then the lookup", {open}, {}},
    {"dlopen before and after the lookup", {open, open}, {open}},
#if defined(__APPLE__)
    {"CoreFoundation, then the lookup", {"open-bundle=" + kBundles + "/Fixture.vst"}, {}},
    {"the lookup, then CoreFoundation", {}, {"open-bundle=" + kBundles + "/Fixture.vst"}},
    {"both ways, before and after",
     {open, "open-bundle=" + kBundles + "/Fixture.vst"},
     {"open-bundle=" + kBundles + "/Fixture.vst", open}},
#endif
  };
  for (const OwnLoadsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = Host(OwnLoadsCommands(c, ShimBinary("Mono"), kMainBinary));
    ExpectMainStayedLoaded(r, c);
    ExpectLookups(r, 1);
  }
}

TEST(Lookup, FailedLookupIsNotRetriedEvenOnceTheMainBundleAppears) {
  Scene scene;
  const std::string shim = scene.Shim("Mono");
  const ProcessResult r =
      Host({"load=" + shim, "vst=1", "symlink=" + kBundles + "/Fixture.vst|" + scene.path() + "/Fixture.vst", "vst=2",
            "calls=" + kMainBinary});
  EXPECT_EQ(r.Lines("vst")[0], Null(1));
  EXPECT_EQ(r.Line("symlink"), "symlink ok");
  EXPECT_EQ(r.Lines("vst")[1], Null(2));
  EXPECT_EQ(r.Line("calls"), kNotLoaded);
  ExpectLookups(r, 1);
}

TEST(Lookup, NoMainPlugInMeansNullForTheHost) {
  for (const std::string& shim : {ShimBinary("Mono", "Orphan"), ShimBinary("SC", "NoEntry")}) {
    SCOPED_TRACE(shim);
    const ProcessResult r = Host({"load=" + shim, "vst=1", "macho=2"});
    EXPECT_EQ(r.Line("vst"), Null(1));
    EXPECT_EQ(r.Line("macho"), Null(2, "macho"));
    ExpectLookups(r, 1);
  }
}

TEST(Lookup, ShimLoadedByRelativePathIsFoundAgainstTheWorkingDirectory) {
  Scene scene;
  scene.Shim("SC", "Plug-ins");
  scene.LinkMain("Plug-ins");
  fs::create_directory(scene.path() + "/elsewhere");
  const ProcessResult r = Host({"load=elsewhere/../Plug-ins/Fixture (SC).vst/Contents/" BUNDLE_MACHINE_FOLDER
                                "/Fixture (SC)" BUNDLE_BINARY_SUFFIX,
                                "vst=3"},
                               scene.path());
  EXPECT_EQ(r.Line("vst"), Forwarded(3, 2));
}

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

TEST(Lookup, TwoInstallsOfOneShimEachForwardToTheirOwnMainPlugIn) {
  // The same product installed twice (say, for the user and for the system),
  // both scanned in one process: each shim's identifier matches both bundles.
  Scene scene;
  std::string shim[2], main[2];
  for (int i = 0; i < 2; ++i) {
    const std::string folder = i == 0 ? "user" : "system";
    shim[i] = scene.Shim("Mono", folder);
    std::filesystem::copy(kBundles + "/Fixture.vst", scene.At(folder) + "/Fixture.vst",
                          std::filesystem::copy_options::recursive);
    main[i] = Binary(scene.At(folder) + "/Fixture.vst", "Fixture");
  }
  const ProcessResult r = Host(TwoInstallsCommands(shim, main));
  ExpectEachInstallItsOwnMain(r);
  ExpectLookups(r, 2);
}

TEST(Lookup, ShimWithoutTagResolvesToItselfAndGivesNull) {
  Scene scene;
  const std::string shim = scene.Shim("Mono", "", "Lonely");  // "Lonely.vst": no tag
  const ProcessResult r = Host({"load=" + shim, "vst=1", "calls=" + kMainBinary});
  EXPECT_EQ(r.Line("vst"), Null(1));
  EXPECT_EQ(r.Line("calls"), kNotLoaded);
  ExpectLookups(r, 1);
}

TEST(Lookup, NonAsciiFolderNamesFindTheirMainBundle) {
  // "ü" and "Ý" in UTF-8; "Ý"'s second byte 0x9D has no Windows Latin-1
  // character, and "か" is kana.
  for (const char* name : {"M\xC3\xBCsik", "\xC3\x9D", "\xE3\x81\x8B\xE3\x81\xAA"}) {
    SCOPED_TRACE(name);
    Scene scene;
    const std::string shim = scene.Shim("Mono SC", name);
    scene.LinkMain(name);
    const ProcessResult r = Host({"load=" + shim, "vst=9"});
    EXPECT_EQ(r.Line("vst"), Forwarded(9, 3));
  }
}

// The shim's bundle path is written into a buffer of 1024 bytes with its
// terminating zero: a path of 1023 bytes fits, one of 1024 does not. A Mac
// cannot reach that edge: PATH_MAX is 1024 there and the file system refuses
// a longer path (ENAMETOOLONG), so the shim's binary, below its bundle, would
// lie past it. There the longest shim a Mac loads, its binary's path 1023
// bytes long, must resolve.
TEST(Lookup, ShimPathOf1023BytesResolvesAnd1024DoesNot) {
  struct LengthCase {
    std::size_t bundle;  // the bundle path's length in bytes
    bool resolves;
  };
  const std::size_t binaryBelowBundle =
      std::string("/Contents/" BUNDLE_MACHINE_FOLDER "/Fixture (Mono)" BUNDLE_BINARY_SUFFIX).size();
  const std::vector<LengthCase> cases = kOnApple ? std::vector<LengthCase>{{1023 - binaryBelowBundle, true}}
                                                 : std::vector<LengthCase>{{1023, true}, {1024, false}};
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.bundle);
    Scene scene;
    const std::string leaf = "/Fixture (Mono).vst";
    // Pad with folders of at most 201 bytes up to the exact length.
    std::string folder;
    std::size_t need = c.bundle - leaf.size() - scene.path().size();
    for (; need > 202; need -= 101) folder += std::string(100, 'p') + "/";
    folder += std::string(need - 1, 'p');
    ASSERT_EQ(scene.At(folder).size() + leaf.size(), c.bundle);
    const std::string shim = scene.Shim("Mono", folder);
    scene.LinkMain(folder);
    const ProcessResult r = Host({"load=" + shim, "vst=4"});
    EXPECT_EQ(r.Line("vst"), c.resolves ? Forwarded(4, 1) : Null(4));
  }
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
