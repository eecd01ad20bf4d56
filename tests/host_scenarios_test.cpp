// First-call scenarios. Each runs in a fresh host process: the forwarding
// state lives as long as the process, and the shipped shim has no reset.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/recording_main.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string kBundles = FIXTURE_BUNDLES;

std::string Binary(const std::string& bundleFolder, const std::string& name) {
  return bundleFolder + "/Contents/" BUNDLE_MACHINE_FOLDER "/" + name + ".so";
}
std::string ShimBinary(const std::string& variant, const std::string& product = "Fixture") {
  const std::string name = product + " (" + variant + ")";
  return Binary(kBundles + "/" + name + ".vst", name);
}
const std::string kMainBinary = Binary(kBundles + "/Fixture.vst", "Fixture");

std::string Hex(std::uintptr_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIxPTR, value);
  return text;
}

// "vst 11 118": the entry was called with host 0x11 and returned 0x118.
std::string Forwarded(const char* entry, std::uintptr_t host, std::uint32_t flags) {
  return std::string(entry) + " " + Hex(host) + " " + Hex(FixtureResult(host, flags));
}
std::string Null(const char* entry, std::uintptr_t host) { return std::string(entry) + " " + Hex(host) + " 0"; }

ProcessResult Host(const std::vector<std::string>& commands, const std::string& workingDirectory = {}) {
  std::vector<std::string> command{TEST_HOST};
  command.insert(command.end(), commands.begin(), commands.end());
  ProcessResult result = RunProcess(command, {}, false, workingDirectory);
  EXPECT_TRUE(result.exited && result.status == 0) << result.err;
  return result;
}

class Scratch : public TempDir {
 public:
  // A copy of a built shim bundle under `folder`, named `name`.vst; returns
  // the path of its binary.
  std::string CopyShim(const std::string& folder, const std::string& variant, const std::string& name) const {
    const std::string built = "Fixture (" + variant + ")";
    fs::create_directories(folder);
    fs::copy(kBundles + "/" + built + ".vst", folder + "/" + name + ".vst", fs::copy_options::recursive);
    return Binary(folder + "/" + name + ".vst", built);
  }
  static void LinkMain(const std::string& folder) {
    fs::create_directory_symlink(kBundles + "/Fixture.vst", folder + "/Fixture.vst");
  }
};

struct VariantCase {
  const char* variant;
  std::uint32_t flags;
};

TEST(Forwarding, EachVariantHandsItsFlagsAndTheHostValueToTheMainEntry) {
  for (const VariantCase& c : {VariantCase{"Mono", 1}, VariantCase{"SC", 2}, VariantCase{"Mono SC", 3},
                               VariantCase{"Stereo", 0}}) {
    SCOPED_TRACE(c.variant);
    const ProcessResult r =
        Host({"load=" + ShimBinary(c.variant), "vst=11", "macho=22", "vst=33", "calls=" + kMainBinary});
    EXPECT_EQ(r.Lines("vst")[0], Forwarded("vst", 0x11, c.flags));
    EXPECT_EQ(r.Line("macho"), Forwarded("macho", 0x22, c.flags));
    EXPECT_EQ(r.Lines("vst")[1], Forwarded("vst", 0x33, c.flags));
    EXPECT_EQ(r.Line("calls"), "calls 3 33 " + std::to_string(c.flags));
    EXPECT_EQ(r.Line("lookups"), "lookups 1");
  }
}

TEST(Forwarding, OlderEntryFirstSharesTheOneLookup) {
  const ProcessResult r = Host({"load=" + ShimBinary("SC"), "macho=5", "vst=6", "calls=" + kMainBinary});
  EXPECT_EQ(r.Line("macho"), Forwarded("macho", 5, 2));
  EXPECT_EQ(r.Line("vst"), Forwarded("vst", 6, 2));
  EXPECT_EQ(r.Line("calls"), "calls 2 6 2");
  EXPECT_EQ(r.Line("lookups"), "lookups 1");
}

TEST(Forwarding, TwoVariantsInOneProcessEachForwardTheirOwnFlags) {
  const ProcessResult r = Host({"load=" + ShimBinary("Mono"), "vst=1", "load=" + ShimBinary("SC"), "vst=2",
                                "load=" + ShimBinary("Mono"), "vst=3"});
  const std::vector<std::string> calls = r.Lines("vst");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], Forwarded("vst", 1, 1));
  EXPECT_EQ(calls[1], Forwarded("vst", 2, 2));
  EXPECT_EQ(calls[2], Forwarded("vst", 3, 1));
  EXPECT_EQ(r.Line("lookups"), "lookups 2");
}

TEST(Forwarding, InertExportsReturnZeroAndChangeNothing) {
  const ProcessResult r = Host({"load=" + ShimBinary("Mono"), "inert", "calls=" + kMainBinary, "vst=7", "inert",
                                "vst=8", "calls=" + kMainBinary});
  const std::vector<std::string> inert = r.Lines("inert");
  ASSERT_EQ(inert.size(), 2u);
  EXPECT_EQ(inert[0], "inert 0 0 0 0");
  EXPECT_EQ(inert[1], "inert 0 0 0 0");
  // No lookup before the first VST 2 call: the main plug-in is not loaded.
  EXPECT_EQ(r.Lines("calls")[0], "calls not-loaded");
  EXPECT_EQ(r.Lines("vst")[0], Forwarded("vst", 7, 1));
  EXPECT_EQ(r.Lines("vst")[1], Forwarded("vst", 8, 1));
  EXPECT_EQ(r.Lines("calls")[1], "calls 2 8 1");
  EXPECT_EQ(r.Line("lookups"), "lookups 1");
}

TEST(Lookup, FailedLookupIsNotRetriedEvenOnceTheMainBundleAppears) {
  Scratch scratch;
  const std::string shim = scratch.CopyShim(scratch.path(), "Mono", "Fixture (Mono)");
  const ProcessResult r = Host({"load=" + shim, "vst=1", "symlink=" + kBundles + "/Fixture.vst|" + scratch.path() +
                                "/Fixture.vst", "vst=2", "calls=" + kMainBinary});
  EXPECT_EQ(r.Lines("vst")[0], Null("vst", 1));
  EXPECT_EQ(r.Line("symlink"), "symlink ok");
  EXPECT_EQ(r.Lines("vst")[1], Null("vst", 2));
  EXPECT_EQ(r.Line("calls"), "calls not-loaded");
  EXPECT_EQ(r.Line("lookups"), "lookups 1");
}

TEST(Lookup, NoMainPlugInMeansNullForTheHost) {
  for (const std::string& shim : {ShimBinary("Mono", "Orphan"), ShimBinary("SC", "NoEntry")}) {
    SCOPED_TRACE(shim);
    const ProcessResult r = Host({"load=" + shim, "vst=1", "macho=2"});
    EXPECT_EQ(r.Line("vst"), Null("vst", 1));
    EXPECT_EQ(r.Line("macho"), Null("macho", 2));
    EXPECT_EQ(r.Line("lookups"), "lookups 1");
  }
}

TEST(Lookup, ShimLoadedByRelativePathIsFoundAgainstTheWorkingDirectory) {
  Scratch scratch;
  scratch.CopyShim(scratch.path() + "/Plug-ins", "SC", "Fixture (SC)");
  Scratch::LinkMain(scratch.path() + "/Plug-ins");
  fs::create_directory(scratch.path() + "/elsewhere");
  const ProcessResult r = Host(
      {"load=elsewhere/../Plug-ins/Fixture (SC).vst/Contents/" BUNDLE_MACHINE_FOLDER "/Fixture (SC).so", "vst=3"},
      scratch.path());
  EXPECT_EQ(r.Line("vst"), Forwarded("vst", 3, 2));
}

TEST(Lookup, HostPointedAtALinkToTheBinaryFindsTheBundleWhereTheLinkLeads) {
  Scratch scratch;
  const std::string binary = scratch.CopyShim(scratch.path() + "/bundles", "Mono", "Fixture (Mono)");
  Scratch::LinkMain(scratch.path() + "/bundles");
  fs::create_directory(scratch.path() + "/vst");
  fs::create_symlink(binary, scratch.path() + "/vst/Fixture (Mono).so");
  const ProcessResult r = Host({"load=" + scratch.path() + "/vst/Fixture (Mono).so", "vst=5"});
  EXPECT_EQ(r.Line("vst"), Forwarded("vst", 5, 1));
  EXPECT_EQ(r.Line("lookups"), "lookups 1");
}

TEST(Lookup, ShimWithoutTagResolvesToItselfAndGivesNull) {
  Scratch scratch;
  const std::string shim = scratch.CopyShim(scratch.path(), "Mono", "Lonely");  // "Lonely.vst": no tag
  const ProcessResult r = Host({"load=" + shim, "vst=1", "calls=" + kMainBinary});
  EXPECT_EQ(r.Line("vst"), Null("vst", 1));
  EXPECT_EQ(r.Line("calls"), "calls not-loaded");
  EXPECT_EQ(r.Line("lookups"), "lookups 1");
}

TEST(Lookup, NonAsciiFolderNamesFindTheirMainBundle) {
  // "ü" and "Ý" in UTF-8; "Ý"'s second byte 0x9D has no Windows Latin-1
  // character, and "か" is kana.
  for (const char* name : {"M\xC3\xBCsik", "\xC3\x9D", "\xE3\x81\x8B\xE3\x81\xAA"}) {
    SCOPED_TRACE(name);
    Scratch scratch;
    const std::string folder = scratch.path() + "/" + name;
    const std::string shim = scratch.CopyShim(folder, "Mono SC", "Fixture (Mono SC)");
    Scratch::LinkMain(folder);
    const ProcessResult r = Host({"load=" + shim, "vst=9"});
    EXPECT_EQ(r.Line("vst"), Forwarded("vst", 9, 3));
  }
}

TEST(Lookup, ShimPathOf1023BytesResolvesAnd1024DoesNot) {
  for (const std::size_t length : {1023u, 1024u}) {
    SCOPED_TRACE(length);
    Scratch scratch;
    const std::string leaf = "/Fixture (Mono).vst";
    std::string folder = scratch.path();
    // Pad with folders of at most 201 bytes up to the exact length.
    std::size_t need = length - leaf.size() - folder.size();
    for (; need > 202; need -= 101) folder += "/" + std::string(100, 'p');
    folder += "/" + std::string(need - 1, 'p');
    ASSERT_EQ(folder.size() + leaf.size(), length);
    const std::string shim = scratch.CopyShim(folder, "Mono", "Fixture (Mono)");
    Scratch::LinkMain(folder);
    const ProcessResult r = Host({"load=" + shim, "vst=4"});
    EXPECT_EQ(r.Line("vst"), length < 1024 ? Forwarded("vst", 4, 1) : Null("vst", 4));
  }
}

}  // namespace
