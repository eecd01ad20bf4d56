// The fault table: what a host's process may hold at the first call of a
// shim, one fresh host process per case. Whatever the fault, the host gets
// null or exactly the record the main entry returns for its own host value
// and the variant's flags; it never crashes and nothing is printed to stderr
// (where a sanitizer would report). Each case arranges its own scene in a
// scratch folder and names the host commands and every line they must print.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fault_cases.h"
#include "support/ordinary_user.h"
#include "support/nested_plist.h"

using namespace variant_shim::test;

namespace fs = std::filesystem;

namespace {

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

class FaultTable : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTable, HostGetsNullOrTheRightRecord) { RunFaultCase(GetParam()); }

// Null for host 1, after one lookup.
const std::vector<std::string> kNull = {kLoadOk, Null(1), kOneLookup};
// The Mono variant's record for host 1, after one lookup.
const std::vector<std::string> kMono = {kLoadOk, Forwarded(1, 1), kOneLookup};

// A shim beside a main bundle whose executable is `bytes`.
std::vector<std::string> MainExecutableOf(const Scene& s, const std::string& bytes) {
  WriteBytes(s.MainWithoutExecutable(), bytes);
  return {"load=" + s.Shim("Mono"), "vst=1"};
}

// The shim's Info.plist replaced by `bytes`, the main bundle in place.
std::vector<std::string> ShimPlistOf(const Scene& s, const std::string& bytes) {
  const std::string shim = s.Shim("Mono");
  WriteBytes(Scene::PlistOf(shim), bytes);
  s.LinkMain();
  return {"load=" + shim, "vst=1"};
}

// A shim under `folder` (relative), with the main bundle beside it.
std::vector<std::string> ShimUnder(const Scene& s, const std::string& folder, const std::string& variant = "Mono") {
  const std::string shim = s.Shim(variant, folder);
  s.LinkMain(folder);
  return {"load=" + shim, "vst=1"};
}

// A shim whose bundle path is exactly `length` bytes long.
std::vector<std::string> ShimPathOfLength(const Scene& s, std::size_t length) {
  const std::string leaf = "/Fixture (Mono).vst";
  std::string folder;
  std::size_t need = length - leaf.size() - s.path().size();
  for (; need > 202; need -= 101) folder += "/" + std::string(100, 'p');
  folder += "/" + std::string(need - 1, 'p');
  EXPECT_EQ(s.path().size() + folder.size() + leaf.size(), length);
  return ShimUnder(s, folder.substr(1));
}

// The Mono shim in real/, reached through plug-ins/<name>.vst, a link to its
// folder; a main of its own beside the link and beside the target. The
// commands: `load` (how the host opens the shim), the first call, then what
// the main beside the link and the one beside the target recorded.
std::vector<std::string> ShimFolderLink(const Scene& s, const std::string& name, std::vector<std::string> load) {
  s.Shim("Mono", "real");
  const std::string target = MainCopy(s, "real");
  fs::create_directory(s.At("plug-ins"));
  fs::create_directory_symlink(s.At("real/Fixture (Mono).vst"), s.At("plug-ins/" + name + ".vst"));
  const std::string beside = MainCopy(s, "plug-ins");
  for (const std::string& command : {std::string("vst=1"), "calls=" + beside, "calls=" + target}) {
    load.push_back(command);
  }
  return load;
}
// The binary of the shim reached through plug-ins/<name>.vst.
std::string LinkedShim(const Scene& s, const std::string& name) {
  return Binary(s.At("plug-ins/" + name + ".vst"), "Fixture (Mono)");
}

std::string ElfHeaderOnly() { return ReadBytes(kMainBinary).substr(0, 64); }

// The shim's Info.plist with the deepest nesting the reader accepts, before
// the identifier.
std::string DeepestShimPlist() {
  std::string plist = ReadBytes(kBundles + "/Fixture (Mono).vst/Contents/Info.plist");
  Replace(plist, "<dict>", "<dict>" + NestedEntry(kDeepestAcceptedNesting));
  return plist;
}

// A shim loaded through the link links/Plug.so to the Mono shim, which is
// pointed at the SC shim before the first call; `first` are commands to run
// before the load.
std::vector<std::string> LinkRetargetedAfterLoad(const Scene& s, std::vector<std::string> first = {}) {
  const std::string mono = s.Shim("Mono", "bundles");
  const std::string sc = s.Shim("SC", "bundles");
  s.LinkMain("bundles");
  fs::create_directory(s.At("links"));
  fs::create_symlink(mono, s.At("links/Plug.so"));
  fs::create_symlink(sc, s.At("links/next"));
  for (const std::string& command :
       {"load=" + s.At("links/Plug.so"), "rename=" + s.At("links/next") + "|" + s.At("links/Plug.so"),
        std::string("vst=1")}) {
    first.push_back(command);
  }
  return first;
}

// The Mono shim loaded through a link .vst/<name>, outside its bundle, to its
// binary.
std::vector<std::string> MonoThroughLinkOutsideTheBundle(const Scene& s, const std::string& name) {
  const std::string shim = s.Shim("Mono", "bundles");
  s.LinkMain("bundles");
  fs::create_directory(s.At(".vst"));
  fs::create_symlink(shim, s.At(".vst/" + name));
  return {"load=" + s.At(".vst/" + name), "vst=1"};
}

// Two installs in folders that /proc/self/maps prints alike, "a<LF>b" and
// "a\012b", each with a main of its own; the shim loaded by a relative name
// from `own`. Then what each main recorded, the own main's first.
std::vector<std::string> FoldersPrintedAlike(const Scene& s, const std::string& own, const std::string& other) {
  s.Shim("Mono", own);
  const std::string ownMain = MainCopy(s, own);
  s.Shim("Mono", other);
  const std::string otherMain = MainCopy(s, other);
  return {"chdir=" + s.path(), "load=" + Binary(own + "/Fixture (Mono).vst", "Fixture (Mono)"), "vst=1",
          "calls=" + ownMain, "calls=" + otherMain};
}

// The built main's Info.plist, naming the executable "Real" in place of
// "Fixture".
std::string RealPlist() {
  std::string plist = ReadBytes(kBundles + "/Fixture.vst/Contents/Info.plist");
  Replace(plist, "<string>Fixture</string>", "<string>Real</string>");
  return plist;
}

// A shim beside a main bundle whose executable named after the folder is a
// good main, and whose Info.plist `arrange` then makes (given its path).
template <class Arrange>
std::vector<std::string> MainPlistBeside(const Scene& s, Arrange arrange) {
  fs::copy_file(kMainBinary, s.MainWithoutExecutable());
  const std::string plist = s.At("Fixture.vst/Contents/Info.plist");
  fs::remove(plist);
  arrange(plist);
  return {"load=" + s.Shim("Mono"), "vst=1"};
}
std::vector<std::string> MainPlistOf(const Scene& s, const std::string& bytes) {
  return MainPlistBeside(s, [&](const std::string& plist) { WriteBytes(plist, bytes); });
}

const FaultCase kFaults[] = {
    // The main bundle and its executable.
    {"MainBundleMissing",
     [](const Scene& s) -> std::vector<std::string> {
       return {"load=" + s.Shim("Mono"), "vst=1"};
     },
     kNull},
    {"MainBundleIsAFile",
     [](const Scene& s) -> std::vector<std::string> {
       WriteBytes(s.At("Fixture.vst"), "not a folder");
       return {"load=" + s.Shim("Mono"), "vst=1"};
     },
     kNull},
    {"MainBundleHasNoContents",
     [](const Scene& s) -> std::vector<std::string> {
       fs::create_directory(s.At("Fixture.vst"));
       return {"load=" + s.Shim("Mono"), "vst=1"};
     },
     kNull},
    {"MainBundleIsADanglingLink",
     [](const Scene& s) -> std::vector<std::string> {
       fs::create_directory_symlink(s.At("gone.vst"), s.At("Fixture.vst"));
       return {"load=" + s.Shim("Mono"), "vst=1"};
     },
     kNull},
    {"MainExecutableMissing",
     [](const Scene& s) -> std::vector<std::string> {
       s.MainWithoutExecutable();
       return {"load=" + s.Shim("Mono"), "vst=1"};
     },
     kNull},
    {"MainExecutableIsAFolder",
     [](const Scene& s) -> std::vector<std::string> {
       fs::create_directory(s.MainWithoutExecutable());
       return {"load=" + s.Shim("Mono"), "vst=1"};
     },
     kNull},
    // The main bundle's Info.plist names the executable "Real"; beside it lies
    // a good main named after the folder, which the plist does not name. A
    // plist that is there but cannot be read names no executable: null. The
    // folder's name stands in only where there is no plist, or a well-formed
    // one without CFBundleExecutable.
    {"MainPlistIsANamedPipe",
     [](const Scene& s) {
       return MainPlistBeside(s, [](const std::string& plist) { EXPECT_EQ(mkfifo(plist.c_str(), 0600), 0); });
     },
     kNull},
    {"MainPlistIsBinary",
     [](const Scene& s) {
       // "bplist00", a dictionary of one entry, CFBundleExecutable = Real.
       return MainPlistOf(s,
                          "bplist00\xD1\x01\x02\x5F\x10\x12"
                          "CFBundleExecutable\x54"
                          "Real");
     },
     kNull},
    {"MainPlistIsUtf16",
     [](const Scene& s) {
       std::string utf16 = "\xFF\xFE";
       for (const char c : RealPlist()) utf16 += std::string{c, '\0'};
       return MainPlistOf(s, utf16);
     },
     kNull},
    {"MainPlistIsNestedBeyondTheReadersDepth",
     [](const Scene& s) {
       std::string plist = RealPlist();
       Replace(plist, "<dict>", "<dict>" + NestedEntry(kDeepestAcceptedNesting + 1));
       return MainPlistOf(s, plist);
     },
     kNull},
    {"MainPlistIsOverTheSizeCap",
     [](const Scene& s) {
       std::string plist = RealPlist();
       Replace(plist, "<dict>", "<dict>" + std::string(5u << 20, '\n'));
       return MainPlistOf(s, plist);
     },
     kNull},
    // The controls: without a plist, and with a well-formed one that names
    // no executable, the executable is named after the folder.
    {"MainPlistMissingNamesTheExecutableAfterTheFolder",
     [](const Scene& s) { return MainPlistBeside(s, [](const std::string& plist) { fs::remove(plist); }); }, kMono},
    {"MainPlistWithoutCFBundleExecutableNamesItAfterTheFolder",
     [](const Scene& s) {
       std::string plist = RealPlist();
       Replace(plist, "<key>CFBundleExecutable</key>", "<key>NotTheExecutable</key>");
       return MainPlistOf(s, plist);
     },
     kMono},
    {"MainPlistNamingRealIsReadAndRealIsMissing", [](const Scene& s) { return MainPlistOf(s, RealPlist()); }, kNull},
    {"MainExecutableIsANamedPipe",
     [](const Scene& s) -> std::vector<std::string> {
       EXPECT_EQ(mkfifo(s.MainWithoutExecutable().c_str(), 0600), 0);
       return {"load=" + s.Shim("Mono"), "vst=1"};
     },
     kNull},
    {"MainExecutableIsGarbage",
     [](const Scene& s) {
       std::string bytes(4096, '\0');
       std::uint32_t x = 0x9E3779B9u;
       for (char& b : bytes) {
         x ^= x << 13;
         x ^= x >> 17;
         x ^= x << 5;
         b = static_cast<char>(x);
       }
       return MainExecutableOf(s, bytes);
     },
     kNull},
    {"MainExecutableIsEmpty", [](const Scene& s) { return MainExecutableOf(s, ""); }, kNull},
    {"MainExecutableIsText", [](const Scene& s) { return MainExecutableOf(s, "#!/bin/sh\necho not a plug-in\n"); },
     kNull},
    {"MainExecutableIsAnElfHeaderOnly", [](const Scene& s) { return MainExecutableOf(s, ElfHeaderOnly()); }, kNull},
    {"MainExecutableLacksQVPluginMain",
     [](const Scene& s) { return MainExecutableOf(s, ReadBytes(Binary(kBundles + "/NoEntry.vst", "NoEntry"))); },
     kNull},
    {"MainExecutableFailsToLoadOnAnUndefinedSymbol",
     [](const Scene& s) { return MainExecutableOf(s, ReadBytes(UNDEFINED_SYMBOL_MAIN)); }, kNull},
    // The controls of the rows above: the same arrangement with a good executable.
    {"MainBundleIsARealCopy", [](const Scene& s) { return MainExecutableOf(s, ReadBytes(kMainBinary)); }, kMono},
    {"MainBundleIsASymbolicLink", [](const Scene& s) { return ShimUnder(s, ""); }, kMono},

    // The shim's own Info.plist: where it does not give the shim's identifier,
    // the bundle whose executable holds the shim's code is its own all the
    // same, and its executable is named after the folder where no
    // CFBundleExecutable can be read.
    {"ShimPlistMissing",
     [](const Scene& s) -> std::vector<std::string> {
       const std::string shim = s.Shim("Mono");
       fs::remove(Scene::PlistOf(shim));
       s.LinkMain();
       return {"load=" + shim, "vst=1"};
     },
     kMono},
    {"ShimPlistEmpty", [](const Scene& s) { return ShimPlistOf(s, ""); }, kMono},
    {"ShimPlistTruncated",
     [](const Scene& s) {
       const std::string plist = ReadBytes(kBundles + "/Fixture (Mono).vst/Contents/Info.plist");
       return ShimPlistOf(s, plist.substr(0, plist.find("</dict>")));
     },
     kMono},
    // A named pipe opened for reading would wait for a writer that never comes.
    {"ShimPlistIsANamedPipe",
     [](const Scene& s) -> std::vector<std::string> {
       const std::string shim = s.Shim("Mono");
       fs::remove(Scene::PlistOf(shim));
       EXPECT_EQ(mkfifo(Scene::PlistOf(shim).c_str(), 0600), 0);
       s.LinkMain();
       return {"load=" + shim, "vst=1"};
     },
     kMono},
    {"ShimPlistBinary", [](const Scene& s) { return ShimPlistOf(s, std::string("bplist00\xD1\x01\x02\x51\x41", 13)); },
     kMono},
    {"ShimPlistHuge",
     [](const Scene& s) {
       // Well-formed, but 5 MiB: larger than any Info.plist the layer reads.
       std::string plist = ReadBytes(kBundles + "/Fixture (Mono).vst/Contents/Info.plist");
       Replace(plist, "<dict>", "<dict>" + std::string(5u << 20, '\n'));
       return ShimPlistOf(s, plist);
     },
     kMono},
    {"ShimPlistDeclaresAnotherIdentifier",
     [](const Scene& s) {
       std::string plist = ReadBytes(kBundles + "/Fixture (Mono).vst/Contents/Info.plist");
       Replace(plist, "Fixture (Mono).Vst.1", "Fixture (SC).Vst.1");
       return ShimPlistOf(s, plist);
     },
     kMono},
    {"ShimPlistRewrittenWithCommentsAndEntitiesStillMatches",
     [](const Scene& s) {
       std::string plist = ReadBytes(kBundles + "/Fixture (Mono).vst/Contents/Info.plist");
       Replace(plist, "Fixture (Mono).Vst.1", "Fixture&#32;<![CDATA[(Mono)]]>.Vst&#x2E;1");
       Replace(plist, "<dict>", "<!-- rewritten -->\r\n<dict>\r\n");
       return ShimPlistOf(s, plist);
     },
     kMono},

    // Path lengths beyond those of the fresh-process scenarios.
    {"ShimPathOf4000Bytes", [](const Scene& s) { return ShimPathOfLength(s, 4000); }, kNull},

    // Bytes in the path: they reach the file system as they are.
    {"PathHoldsInvalidUtf8", [](const Scene& s) { return ShimUnder(s, "Plug\xFFins/\xC3(\xE3\x81"); }, kMono},
    {"PathHoldsByteWithoutLatin1Character", [](const Scene& s) { return ShimUnder(s, "x\x81y\x9D"); }, kMono},
    {"PathHoldsSpacesTabsAndParentheses",
     [](const Scene& s) { return ShimUnder(s, "Plug-ins (x86) (2024)\tbeta  /a (b/c) d"); }, kMono},
    {"ShimFolderNameHasExtraSpacesAroundTheTag",
     [](const Scene& s) -> std::vector<std::string> {
       const std::string shim = s.Shim("Mono SC", "", "Fixture   (Mono SC)  ");
       s.LinkMain();
       return {"load=" + shim, "vst=1"};
     },
     {kLoadOk, Forwarded(1, 3), kOneLookup}},
    {"ProductNameIsNonAscii",
     [](const Scene& s) -> std::vector<std::string> {
       const std::string shim = s.Shim("SC", "", "F\xC3\xBCxture \xE2\x84\xA2 (SC)");
       s.LinkMain("", "F\xC3\xBCxture \xE2\x84\xA2");
       return {"load=" + shim, "vst=1"};
     },
     {kLoadOk, Forwarded(1, 2), kOneLookup}},

    // Symbolic links: a link to a folder keeps the name it was reached by (on
    // a Mac, from macOS 12 on, dyld records the link's target: kAppleOutcomes); a
    // link to the binary alone is followed to its bundle. Beside the link and
    // beside its target lies a main of its own, so that what each recorded
    // tells which folder the shim took as its own.
    {"ShimFolderReachedThroughALink",
     [](const Scene& s) { return ShimFolderLink(s, "Fixture (Mono)", {"load=" + LinkedShim(s, "Fixture (Mono)")}); },
     {kLoadOk, Forwarded(1, 1), Calls(1, 1, 1), kNotLoaded, kOneLookup}},
    {"ShimFolderLinkNamedForAnotherVariantGivesThatVariant",
     [](const Scene& s) { return ShimFolderLink(s, "Fixture (SC)", {"load=" + LinkedShim(s, "Fixture (SC)")}); },
     {kLoadOk, Forwarded(1, 2), Calls(1, 1, 2), kNotLoaded, kOneLookup}},
    // The same link opened as Mac hosts open a plug-in, with CFBundleCreate:
    // the folder the host named is the bundle CoreFoundation registers under
    // the shim's identifier, but the shim takes the bundle that holds its code
    // first, as the loader recorded that code's file.
    {"ShimFolderLinkNamedForAnotherVariantOpenedAsABundle",
     [](const Scene& s) { return ShimFolderLink(s, "Fixture (SC)", {"bundle=" + s.At("plug-ins/Fixture (SC).vst")}); },
     {"bundle ok", Forwarded(1, 2), Calls(1, 1, 2), kNotLoaded, kOneLookup}},
    {"ParentFolderReachedThroughALink",
     [](const Scene& s) -> std::vector<std::string> {
       ShimUnder(s, "real");
       fs::create_directory_symlink(s.At("real"), s.At("linked"));
       return {"load=" + Binary(s.At("linked/Fixture (Mono).vst"), "Fixture (Mono)"), "vst=1"};
     },
     kMono},
    // "link/.." leads up from where the link points, not back to "link"'s folder.
    {"HostPathGoesUpOutOfALinkedFolder",
     [](const Scene& s) -> std::vector<std::string> {
       ShimUnder(s, "real");
       fs::create_directory(s.At("real/inner"));
       fs::create_directory_symlink(s.At("real/inner"), s.At("link"));
       return {"load=" + Binary(s.At("link/../Fixture (Mono).vst"), "Fixture (Mono)"), "vst=1"};
     },
     kMono},
    {"HostLoadsTheBinaryThroughALinkOutsideTheBundle",
     [](const Scene& s) { return MonoThroughLinkOutsideTheBundle(s, "Plug (Mono).so"); }, kMono},
    {"LinkToTheBinaryNamedForAnotherVariantKeepsTheBundlesVariant",
     [](const Scene& s) { return MonoThroughLinkOutsideTheBundle(s, "Plug (SC).so"); }, kMono},

    // Which bundle is the shim's own: only the one whose executable is the
    // very file that holds the shim's code, whatever else shares its
    // identifier or its name. Each main is a file of its own, so what each
    // recorded tells which one the host was handed to.
    {"SecondInstallReachedThroughALinkFindsItsOwnBundle",
     [](const Scene& s) -> std::vector<std::string> {
       const TwoInstalls i = InstallTwice(s);
       fs::create_directory(s.At("links"));
       fs::create_symlink(i.sysShim, s.At("links/Plug (Mono).so"));
       return {"load=" + i.userShim, "vst=1", "load=" + s.At("links/Plug (Mono).so"), "vst=2", "calls=" + i.userMain,
               "calls=" + i.sysMain};
     },
     {kLoadOk, Forwarded(1, 1), kLoadOk, Forwarded(2, 1), Calls(1, 1, 1), Calls(1, 2, 1), Lookups(2)}},
    {"DecoyWithTheShimsIdentifierIsNotTaken",
     [](const Scene& s) -> std::
                            vector<std::string> {
                              // "Evil (SC).vst" declares the Mono shim's identifier; its binary is an
                              // empty module. Beside it stands a main of its own.
                              const std::string decoy = s.At("Evil (SC).vst");
                              fs::create_directories(decoy + "/Contents/" + kMachine);
                              fs::copy_file(kBundles + "/Fixture (Mono).vst/Contents/Info.plist",
                                            decoy + "/Contents/Info.plist");
                              fs::copy_file(EMPTY_MODULE, Binary(decoy, "Fixture (Mono)"));
                              const std::string evilMain = MainCopy(s, "", "Evil");
                              const std::string shim = s.Shim("Mono", "real");
                              const std::string main = MainCopy(s, "real");
                              fs::create_directory(s.At("links"));
                              fs::create_symlink(shim, s.At("links/Plug (Mono).so"));
                              return {"load=" + Binary(decoy, "Fixture (Mono)"), "load=" + s.At("links/Plug (Mono).so"),
                                      "vst=1", "calls=" + evilMain, "calls=" + main};
                            },
     {kLoadOk, kLoadOk, Forwarded(1, 1), kNotLoaded, Calls(1, 1, 1), kOneLookup}},
    // The second install's own Info.plist cannot be opened once (EMFILE).
    {"OneFailedOpenDoesNotHandTheSecondInstallToTheFirst",
     [](const Scene& s) -> std::
                            vector<std::string> {
                              const TwoInstalls i = InstallTwice(s);
                              return {"load=" + i.userShim,
                                      "vst=1",
                                      "load=" + i.sysShim,
                                      "fail-open=sys/Fixture (Mono).vst/Contents/Info.plist",
                                      "vst=2",
                                      "faults",
                                      "calls=" + i.userMain,
                                      "calls=" + i.sysMain};
                            },
     {kLoadOk, Forwarded(1, 1), kLoadOk, Forwarded(2, 1), "fault hit", Calls(1, 1, 1), Calls(1, 2, 1), Lookups(2)},
     Injector::kPathRules},
    // "link/.." folded by name leads to a folder that holds only a copy of the
    // shim's Info.plist, beside a main of its own; the file system leads to
    // the shim.
    {"HostPathGoesUpOutOfALinkedFolderPastAFolderThatOnlyLooksLikeTheShim",
     [](const Scene& s) -> std::vector<std::string> {
       s.Shim("Mono", "real");
       const std::string main = MainCopy(s, "real");
       fs::create_directory(s.At("real/inner"));
       fs::create_directory_symlink(s.At("real/inner"), s.At("link"));
       fs::create_directories(s.At("Fixture (Mono).vst/Contents"));
       fs::copy_file(kBundles + "/Fixture (Mono).vst/Contents/Info.plist",
                     s.At("Fixture (Mono).vst/Contents/Info.plist"));
       const std::string neighbour = MainCopy(s, "");
       return {"load=" + Binary(s.At("link/../Fixture (Mono).vst"), "Fixture (Mono)"), "vst=1", "calls=" + main,
               "calls=" + neighbour};
     },
     {kLoadOk, Forwarded(1, 1), Calls(1, 1, 1), kNotLoaded, kOneLookup}},
    // Loaded by a relative name, then the host changes its working directory
    // to a folder where the same relative name leads to another install.
    {"RelativeLoadThenChdirKeepsTheBundleItWasLoadedFrom",
     [](const Scene& s) -> std::
                            vector<std::string> {
                              s.Shim("Mono", "a");
                              const std::string main = MainCopy(s, "a");
                              s.Shim("Mono", "other/a");
                              const std::string otherMain = MainCopy(s, "other/a");
                              return {
                                  "chdir=" + s.path(),      "load=" + Binary("a/Fixture (Mono).vst", "Fixture (Mono)"),
                                  "chdir=" + s.At("other"), "vst=1",
                                  "calls=" + main,          "calls=" + otherMain};
                            },
     {"chdir ok", kLoadOk, "chdir ok", Forwarded(1, 1), Calls(1, 1, 1), kNotLoaded, kOneLookup}},

    // Which file holds the shim's code is what the loader mapped, not what a
    // name leads to at the first call: a name that now leads to another
    // file, or a mapping without a current name, gives null.
    {"ALinkRetargetedAfterLoadDoesNotLeadToTheShimItNowNames",
     [](const Scene& s) { return LinkRetargetedAfterLoad(s); },
     {kLoadOk, "rename ok", Null(1), kOneLookup}},
    {"AProcSelfFdNameReusedForAnotherShimDoesNotLeadToIt",
     [](const Scene& s) -> std::
                            vector<std::string> {
                              const std::string mono = s.Shim("Mono");
                              const std::string sc = s.Shim("SC");
                              s.LinkMain();
                              return {"load-fd=" + mono, "refd=" + sc, "vst=1"};
                            },
     {kLoadOk, "refd ok", Null(1), kOneLookup}},
    {"AProcSelfFdNameClosedBeforeTheFirstCallGivesNull",
     [](const Scene& s) -> std::
                            vector<std::string> {
                              const std::string mono = s.Shim("Mono");
                              s.LinkMain();
                              return {"load-fd=" + mono, "close-fd", "vst=1"};
                            },
     {kLoadOk, "close-fd ok", Null(1), kOneLookup}},
    {"AMemfdCopyBesideTheDiskShimGivesNull",
     [](const Scene& s) -> std::
                            vector<std::string> {
                              const std::string mono = s.Shim("Mono");
                              s.LinkMain();
                              return {"load=" + mono, "vst=1", "load-memfd=" + mono, "vst=2"};
                            },
     {kLoadOk, Forwarded(1, 1), kLoadOk, Null(2), Lookups(2)}},
    // An updater renames the install away and puts a new one in its place
    // between the host's load and its first call.
    {"AnInstallMovedAndReplacedAfterLoadHandsNothingToTheNewOne",
     [](const Scene& s) -> std::
                            vector<std::string> {
                              const std::string shim = s.Shim("Mono", "Plug");
                              MainCopy(s, "Plug");
                              s.Shim("Mono", "Plug.new");
                              MainCopy(s, "Plug.new");
                              return {"load=" + shim,
                                      "rename=" + s.At("Plug") + "|" + s.At("Plug.old"),
                                      "rename=" + s.At("Plug.new") + "|" + s.At("Plug"),
                                      "vst=1",
                                      "calls=" + Binary(s.At("Plug.old/Fixture.vst"), "Fixture"),
                                      "calls=" + Binary(s.At("Plug/Fixture.vst"), "Fixture")};
                            },
     {kLoadOk, "rename ok", "rename ok", Null(1), kNotLoaded, kNotLoaded, kOneLookup}},
    // The shim's file replaced after a relative load: on Linux the mapping's
    // name is the old one with " (deleted)"; on a Mac the absolute name dyld
    // recorded leads to the replacement, which is not the mapped file.
    {"AShimFileReplacedAfterARelativeLoadGivesNull",
     [](const Scene& s) -> std::
                            vector<std::string> {
                              const std::string shim = s.Shim("Mono");
                              s.LinkMain();
                              fs::copy_file(shim, s.At("replacement.so"));
                              return {"chdir=" + s.path(), "load=" + Binary("Fixture (Mono).vst", "Fixture (Mono)"),
                                      "rename=" + s.At("replacement.so") + "|" + shim, "vst=1"};
                            },
     {"chdir ok", kLoadOk, "rename ok", Null(1), kOneLookup}},
    // /proc/self/maps writes a line feed as "\012", and a backslash as it is:
    // the two folders print alike. Each install's shim gets its own main.
    {"AFolderNameWithALineFeedBesideOneNamedWithBackslash012",
     [](const Scene& s) { return FoldersPrintedAlike(s, "a\nb", "a\\012b"); },
     {"chdir ok", kLoadOk, Forwarded(1, 1), Calls(1, 1, 1), kNotLoaded, kOneLookup}},
    {"AFolderNamedWithBackslash012BesideOneWithALineFeed",
     [](const Scene& s) { return FoldersPrintedAlike(s, "a\\012b", "a\nb"); },
     {"chdir ok", kLoadOk, Forwarded(1, 1), Calls(1, 1, 1), kNotLoaded, kOneLookup}},
    // Where /proc/self/map_files cannot be read (a hardened /proc), the maps
    // line's device and inode identify the file: on a file system whose stat
    // gives the same device, as here, the shim still finds its own main, and
    // still refuses a name that now leads elsewhere.
    {"WithoutMapFilesTheMapsLineIdentifiesTheFile",
     [](const Scene& s) -> std::
                            vector<std::string> {
                              const std::string shim = s.Shim("Mono");
                              s.LinkMain();
                              return {"deny-open=/proc/self/map_files/", "load=" + shim, "vst=1"};
                            },
     kMono, Injector::kPathRules},
    {"WithoutMapFilesALinkRetargetedAfterLoadStillGivesNull",
     [](const Scene& s) { return LinkRetargetedAfterLoad(s, {"deny-open=/proc/self/map_files/"}); },
     {kLoadOk, "rename ok", Null(1), kOneLookup},
     Injector::kPathRules},

    // Exit during the first call. The host's main thread calls exit() while
    // another thread's lookup holds bundle records (held at its open of the
    // main's Info.plist, after the shim's bundle and the main's were made): the unload function
    // must not free what that lookup goes on to use.
    {"ExitWhileAnotherThreadIsInTheFirstCall",
     [](const Scene& s) -> std::
                            vector<std::string> {
                              s.Shim("Mono");
                              s.LinkMain();
                              return {"chdir=" + s.path(), "load=" + Binary("Fixture (Mono).vst", "Fixture (Mono)"),
                                      "exit-during=" + kHeldCallRelease + "|/Fixture.vst/Contents/Info.plist,1"};
                            },
     {"chdir ok", kLoadOk, "exiting", Forwarded(1, 1)},
     Injector::kPathRules},
    // The main plug-in's initialiser calls exit(): the unload function runs on
    // the thread that is inside the lookup, loading the main.
    {"MainWhoseInitialiserCallsExit",
     [](const Scene& s) -> std::
                            vector<std::string> {
                              WriteBytes(s.MainWithoutExecutable(), ReadBytes(EXITING_MAIN));
                              return {"deadline=20", "load=" + s.Shim("Mono"), "vst=1"};
                            },
     {kLoadOk}},

    // The host's threads.
    {"CancelPendingAtTheFirstCall",
     [](const Scene&) -> std::
                          vector<std::string> {
                            return {"load=" + BuiltShim("Mono"), "cancelled=1", "vst=2"};
                          },
     {kLoadOk, "cancelled 1 returned " + Hex(FixtureResult(1, 1)) + " thread-cancelled", Forwarded(2, 1), kOneLookup}},
    {"FirstCallOnA16KiBStackWithTheDeepestInfoPlist",
     [](const Scene& s) -> std::
                            vector<std::string> {
                              const std::string shim = s.Shim("Mono");
                              WriteBytes(Scene::PlistOf(shim), DeepestShimPlist());
                              s.LinkMain();
                              return {"load=" + shim, "stack=16384,1"};
                            },
     {kLoadOk, "stack 16384 1 " + Hex(FixtureResult(1, 1)), kOneLookup}},
    // Load, first call, unload: the shim goes each time, and takes its
    // records with it; the main plug-in it loaded stays. On a Mac too: the
    // lookup asks CoreFoundation for no bundle by identifier where the one
    // holding its code is found, so CoreFoundation's scan of every loaded
    // image, which keeps a handle on each, never runs.
    {"AThousandUnloadCyclesKeepNothing",
     [](const Scene&) -> std::vector<std::string> { return {"cycles=1000," + BuiltShim("Mono")}; },
     {"cycles 1000 " + Hex(FixtureResult(1, 1)) + " differing 0 stayed-loaded 0", "heap growth over the second half 0",
      Lookups(1000)}},

    // How the host loads and calls.
    {"ShimLoadedGlobal",
     [](const Scene&) -> std::
                          vector<std::string> {
                            return {"load-global=" + BuiltShim("Mono"), "vst=1"};
                          },
     kMono},
    {"MainBinaryLoadedBeforeTheShim",
     [](const Scene&) -> std::
                          vector<std::string> {
                            return {"load=" + kMainBinary, "load=" + BuiltShim("Mono"), "vst=1"};
                          },
     {kLoadOk, kLoadOk, Forwarded(1, 1), kOneLookup}},
    {"MainBinaryLoadedGlobalBeforeTheShim",
     [](const Scene&) -> std::
                          vector<std::string> {
                            return {"load-global=" + kMainBinary, "load-global=" + BuiltShim("SC"), "vst=1"};
                          },
     {kLoadOk, kLoadOk, Forwarded(1, 2), kOneLookup}},
    {"ThreeVariantsInOneProcess",
     [](const Scene&) -> std::
                          vector<std::string> {
                            return {"load=" + BuiltShim("Mono"),    "vst=1", "load=" + BuiltShim("SC"), "vst=2",
                                    "load=" + BuiltShim("Mono SC"), "vst=3", "load=" + BuiltShim("SC"), "vst=4"};
                          },
     {kLoadOk, Forwarded(1, 1), kLoadOk, Forwarded(2, 2), kLoadOk, Forwarded(3, 3), kLoadOk, Forwarded(4, 2),
      Lookups(3)}},
    {"VSTPluginMainTwiceForOneScan",
     [](const Scene&) -> std::
                          vector<std::string> {
                            return {"load=" + BuiltShim("Mono SC"), "vst=5", "vst=5", "calls=" + kMainBinary};
                          },
     {kLoadOk, Forwarded(5, 3), Forwarded(5, 3), "calls 2 5 3", kOneLookup}},
    {"AMillionForwardedCallsAgree",
     [](const Scene&) -> std::
                          vector<std::string> {
                            return {"load=" + BuiltShim("SC"), "repeat=1000000,2a"};
                          },
     {kLoadOk, "repeat 1000000 2a " + Hex(FixtureResult(0x2a, 2)) + " differing 0", kOneLookup}},
    {"AMillionCallsAfterAFailedLookupAllGiveNull",
     [](const Scene& s) -> std::
                            vector<std::string> {
                              return {"load=" + s.Shim("Mono"), "repeat=1000000,2a"};
                            },
     {kLoadOk, "repeat 1000000 2a 0 differing 0", kOneLookup}},
};

// Where a Mac does otherwise (test-macos), by Apple's CoreFoundation, dyld
// and xnu: the Mac's own lines, or why the case cannot run there.
const char kNamedPipePlist[] =
    "CoreFoundation opens an Info.plist before it looks at what the file is, and open(2) of a named pipe waits "
    "for a writer: a Mac host hangs in CFBundleCreate, whatever the shim does";
const char kNotUtf8[] = "APFS refuses a file name that is not UTF-8 (EILSEQ): no such path can be laid out on a Mac";
const char kLinuxCommands[] =
    "the host's load-fd, refd, close-fd and load-memfd are Linux's (/proc/self/fd, memfd_create)";
const std::vector<AppleOutcome> kAppleOutcomes = {
    {"MainPlistIsANamedPipe", {}, kNamedPipePlist},
    {"ShimPlistIsANamedPipe", {}, kNamedPipePlist},
    {"ShimPathOf4000Bytes",
     {},
     "PATH_MAX is 1024 on macOS and a longer path gives ENAMETOOLONG: no such shim can "
     "be laid out there (the host scenarios load the longest one a Mac takes)"},
    {"PathHoldsInvalidUtf8", {}, kNotUtf8},
    {"PathHoldsByteWithoutLatin1Character", {}, kNotUtf8},
    // dyld records the shim's file by its path with links resolved: the shim's
    // own bundle is the link's target, whichever way the host opened it.
    {"ShimFolderReachedThroughALink",
     {kLoadOk, Forwarded(1, 1), kNotLoaded, Calls(1, 1, 1), kOneLookup},
     nullptr,
     true},
    {"ShimFolderLinkNamedForAnotherVariantGivesThatVariant",
     {kLoadOk, Forwarded(1, 1), kNotLoaded, Calls(1, 1, 1), kOneLookup},
     nullptr,
     true},
    {"ShimFolderLinkNamedForAnotherVariantOpenedAsABundle",
     {"bundle ok", Forwarded(1, 1), kNotLoaded, Calls(1, 1, 1), kOneLookup},
     nullptr,
     true},
    // The name dyld recorded is the Mono shim's own path, not the link's,
    // and still leads to the mapped file.
    {"ALinkRetargetedAfterLoadDoesNotLeadToTheShimItNowNames",
     {kLoadOk, "rename ok", Forwarded(1, 1), kOneLookup},
     nullptr,
     true},
    {"AProcSelfFdNameReusedForAnotherShimDoesNotLeadToIt", {}, kLinuxCommands},
    {"AProcSelfFdNameClosedBeforeTheFirstCallGivesNull", {}, kLinuxCommands},
    {"AMemfdCopyBesideTheDiskShimGivesNull", {}, kLinuxCommands},
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable,
                         ::testing::ValuesIn(OnThisSystem({std::begin(kFaults), std::end(kFaults)}, kAppleOutcomes)),
                         CaseName);

// Which file is the shim's, again on a kernel without PROCMAP_QUERY (before
// Linux 6.11): the mapping is then read from the text of /proc/self/maps,
// where a line feed in a path reads as "\012", and must give what the query
// gives.
class WithoutProcmapQuery : public ::testing::TestWithParam<const char*> {};

TEST_P(WithoutProcmapQuery, TheMapsTextGivesWhatTheQueryGives) {
  RunFaultCase(FaultCaseNamed(GetParam()), {}, {"deny-ioctl"});
}

INSTANTIATE_TEST_SUITE_P(Identity, WithoutProcmapQuery,
                         ::testing::Values("SecondInstallReachedThroughALinkFindsItsOwnBundle",
                                           "RelativeLoadThenChdirKeepsTheBundleItWasLoadedFrom",
                                           "ALinkRetargetedAfterLoadDoesNotLeadToTheShimItNowNames",
                                           "AProcSelfFdNameReusedForAnotherShimDoesNotLeadToIt",
                                           "AMemfdCopyBesideTheDiskShimGivesNull",
                                           "AnInstallMovedAndReplacedAfterLoadHandsNothingToTheNewOne",
                                           "AShimFileReplacedAfterARelativeLoadGivesNull",
                                           "AFolderNameWithALineFeedBesideOneNamedWithBackslash012",
                                           "AFolderNamedWithBackslash012BesideOneWithALineFeed",
                                           "WithoutMapFilesTheMapsLineIdentifiesTheFile"),
                         [](const ::testing::TestParamInfo<const char*>& name) { return std::string(name.param); });

// 64 threads make the first call at the same moment, thread i with host i;
// after `first`, where the first call is this thread's own.
std::vector<std::string> Threads(std::uint32_t flags, bool forwarded, const std::string& first = "") {
  std::vector<std::string> lines = {kLoadOk};
  if (!first.empty()) lines.push_back(first);
  for (std::uintptr_t host = 1; host <= 64; ++host) {
    lines.push_back("thread " + Hex(host) + " " + (forwarded ? Hex(FixtureResult(host, flags)) : "0"));
  }
  lines.push_back(kOneLookup);
  return lines;
}

const FaultCase kConcurrent[] = {
    {"SixtyFourThreadsShareOneLookup",
     [](const Scene&) -> std::vector<std::string> {
       return {"load=" + BuiltShim("Mono SC"), "threads=64"};
     },
     Threads(3, true)},
    {"SixtyFourThreadsShareOneFailedLookup",
     [](const Scene& s) -> std::vector<std::string> {
       return {"load=" + s.Shim("SC"), "threads=64"};
     },
     Threads(2, false)},
    // Threads that call only once the lookup is done, ordered after it by
    // nothing but the shim's flag: ThreadSanitizer tells whether its release
    // and acquire publish the main entry and the flags.
    {"SixtyFourLateThreadsSeeTheLookupThroughTheFlag",
     [](const Scene&) -> std::vector<std::string> {
       return {"load=" + BuiltShim("Mono SC"), "late=64,7"};
     },
     Threads(3, true, Forwarded(7, 3))},
};

INSTANTIATE_TEST_SUITE_P(Concurrency, FaultTable, ::testing::ValuesIn(kConcurrent), CaseName);

#if defined(__linux__)
#include <gnu/libc-version.h>

// File systems mounted in a scene for one test, unmounted after it. Mounting
// needs root (and for an image, a loop device): where a step fails, `why`
// says which, and the test is skipped.
class ScratchMounts {
 public:
  ScratchMounts() = default;
  ~ScratchMounts() {
    for (auto at = mounted_.rbegin(); at != mounted_.rend(); ++at) Runs({"umount", *at});
  }
  ScratchMounts(const ScratchMounts&) = delete;
  ScratchMounts& operator=(const ScratchMounts&) = delete;

  // Runs `command` where no step has failed yet; `failure` is the reason
  // where it fails.
  bool Run(const std::vector<std::string>& command, const std::string& failure) {
    if (!why_.empty()) return false;
    if (!Runs(command)) why_ = failure;
    return why_.empty();
  }
  // The same for a mount command that mounts at `at`.
  bool Mount(const std::vector<std::string>& command, const std::string& at, const std::string& failure) {
    std::error_code error;
    fs::create_directories(at, error);
    if (!Run(command, failure)) return false;
    mounted_.push_back(at);
    return true;
  }
  const std::string& why() const { return why_; }

 private:
  static bool Runs(const std::vector<std::string>& command) {
    const ProcessResult r = RunProcess(command);
    return r.exited && r.status == 0;
  }
  std::vector<std::string> mounted_;
  std::string why_;
};

std::uint64_t DeviceOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_dev) : 0;
}

// The shim at `shim` beside the main `main`, loaded by the host, run with
// `prefix` (OrdinaryUserPrefix), with the fault injector refusing
// /proc/self/map_files where `withoutMapFiles`, as the kernel refuses it to an
// ordinary user.
ProcessResult LoadAndCall(const std::string& shim, const std::string& main, const std::vector<std::string>& prefix,
                          bool withoutMapFiles) {
  std::vector<std::string> command = prefix;
  command.push_back(TEST_HOST);
  if (withoutMapFiles) command.push_back("deny-open=/proc/self/map_files/");
  for (const std::string& c : {"load=" + shim, std::string("vst=1"), "calls=" + main}) command.push_back(c);
  ProcessResult r =
      RunProcess(command, withoutMapFiles ? std::vector<std::string>{kPreloadPathRules} : std::vector<std::string>{});
  EXPECT_TRUE(r.exited && r.status == 0) << r.err;
  return r;
}

// A mount test's scene could not be arranged: skipped, but failed in CI,
// which installs and runs everything such a test needs.
void SkipOrFailInCI(const std::string& why) {
  if (InCI()) {
    FAIL() << why << " (CI runs this test as root, with what it needs installed)";
  }
  GTEST_SKIP() << why;
}

// On btrfs, stat(2) gives each subvolume a device of its own, while the
// kernel's mapping gives the file system's. The shim finds its own main by
// the mapping: through /proc/self/map_files where it may open it (as root),
// and otherwise, as an ordinary user's host does, by the mapping's path and
// inode. Mounted as root (root and a loop device are needed), then loaded as
// root, as root without map_files, and as an ordinary user.
TEST(MountedFileSystems, OnABtrfsSubvolumeTheShimFindsItsOwnMainForEveryUser) {
  if (!RunsAsRoot()) GTEST_SKIP() << "mounting needs root; the unprivileged run is this test's own, as root";
  Scene scene;
  ScratchMounts mounts;
  const std::string image = scene.At("btrfs.img");
  std::ofstream(image).close();
  fs::resize_file(image, 256u << 20);
  mounts.Run({"mkfs.btrfs", "-q", image}, "mkfs.btrfs failed or is missing (package btrfs-progs)");
  mounts.Mount({"mount", "-o", "loop", image, scene.At("mnt")}, scene.At("mnt"),
               "this machine refuses a loop mount (root and a loop device are needed)");
  mounts.Run({"btrfs", "subvolume", "create", scene.At("mnt/home")}, "btrfs subvolume create failed");
  if (!mounts.why().empty()) return SkipOrFailInCI(mounts.why());
  std::string why;
  const std::vector<std::string> asUser = OrdinaryUserPrefix(TEST_HOST, why);
  if (!why.empty()) return SkipOrFailInCI(why);
  if (kPreloadPathRules.empty()) GTEST_SKIP() << "no fault injector in this build";
  fs::create_directory(scene.At("mnt/home/files"));
  for (const char* name : {"Fixture (Mono).so", "Fixture.so"}) {
    fs::copy_file(std::string(FIXTURE_FILES) + "/" + name, scene.At(std::string("mnt/home/files/") + name));
  }
  const std::pair<std::string, std::string> layouts[] = {
      {scene.Shim("Mono", "mnt/home"), MainCopy(scene, "mnt/home")},
      {scene.At("mnt/home/files/Fixture (Mono).so"), scene.At("mnt/home/files/Fixture.so")}};
  for (const auto& [shim, main] : layouts) {
    SCOPED_TRACE(shim);
    ASSERT_NE(DeviceOf(shim), DeviceOf(scene.At("mnt"))) << "the subvolume has no device of its own";
    for (const auto& [prefix, withoutMapFiles] :
         {std::pair{std::vector<std::string>{}, false}, std::pair{std::vector<std::string>{}, true},
          std::pair{asUser, false}}) {
      SCOPED_TRACE(prefix.empty() ? (withoutMapFiles ? "root without map_files" : "root") : "an ordinary user");
      EXPECT_EQ(LoadAndCall(shim, main, prefix, withoutMapFiles).Lines(""),
                (std::vector<std::string>{kLoadOk, Forwarded(1, 1), Calls(1, 1, 1), kOneLookup}));
    }
  }
}

// The Mono shim and its main in `scene` in both layouts, as (shim's binary,
// main's binary): a bundle and a copy of its main bundle under bundles/, and
// the two files of the Linux file layout at the top.
std::vector<std::pair<std::string, std::string>> MonoInBothLayouts(const Scene& scene) {
  for (const char* name : {"Fixture (Mono).so", "Fixture.so"}) {
    fs::copy_file(std::string(FIXTURE_FILES) + "/" + name, scene.At(name));
  }
  return {{scene.Shim("Mono", "bundles"), MainCopy(scene, "bundles")},
          {scene.At("Fixture (Mono).so"), scene.At("Fixture.so")}};
}

// A host that keeps each plug-in in a namespace of its own (dlmopen,
// LM_ID_NEWLM): the shim loads its main into that same namespace, not the
// main program's, in both layouts. (The lookup loads the main with dlmopen
// into the first namespace only where it lies there itself.)
TEST(Namespaces, AShimInANamespaceOfItsOwnLoadsItsMainThere) {
#if defined(VARIANT_SHIM_SANITIZED)
  GTEST_SKIP() << "the sanitizers' runtimes do not follow a library into a namespace of its own";
#endif
  Scene scene;
  for (const auto& [shim, main] : MonoInBothLayouts(scene)) {
    SCOPED_TRACE(shim);
    const ProcessResult r = RunProcess({TEST_HOST, "load-namespace=" + shim, "vst=1", "namespace=" + main});
    EXPECT_TRUE(r.exited && r.status == 0) << r.err;
    // The shim's open(2) binds to its own namespace's C library, where the
    // host's counting definition is not: the host counts no lookup there.
    EXPECT_EQ(r.Lines(""), (std::vector<std::string>{kLoadOk, Forwarded(1, 1), "namespace same", Lookups(0)}));
  }
}

// In the first namespace the first call opens its main and nothing else, and
// finds the object that holds its code without dladdr1: glibc's dlopen of an
// object not opened before, the C library included, and dladdr1 walk every
// loaded object, thousands in a big host. The fault injector counts dlmopen
// with dlopen. Needs glibc's _dl_find_object (2.35 and later).
TEST(Namespaces, InTheFirstNamespaceTheFirstCallOpensOnlyItsMainAndWalksNothing) {
  if (kPreloadFaults.empty()) GTEST_SKIP() << "no fault injector that fails calls in this build";
  int major = 0, minor = 0;
  if (std::sscanf(gnu_get_libc_version(), "%d.%d", &major, &minor) != 2 || major * 1000 + minor < 2035) {
    GTEST_SKIP() << "glibc " << gnu_get_libc_version() << " has no _dl_find_object";
  }
  Scene scene;
  for (const auto& [shim, main] : MonoInBothLayouts(scene)) {
    for (const char* fault : {"dlopen,2", "dladdr1,1"}) {
      SCOPED_TRACE(shim + ", " + fault);
      const ProcessResult r =
          RunProcess({TEST_HOST, "load=" + shim, std::string("fail=") + fault, "vst=1", "faults", "calls=" + main},
                     {kPreloadFaults});
      EXPECT_TRUE(r.exited && r.status == 0) << r.err;
      EXPECT_EQ(r.Lines(""),
                (std::vector<std::string>{kLoadOk, Forwarded(1, 1), "fault not reached", Calls(1, 1, 1), kOneLookup}));
    }
  }
}

// A neighbour whose memory cannot be read: one that made the page of its
// program headers and notes unreadable, and one whose file was cut short
// while it was loaded, whose pages raise SIGBUS. A file-layout shim whose own
// mapping cannot be read falls back on its identifier, which walks every
// loaded object's notes: read through the kernel, the walk passes over them,
// and the host gets its answer (null here: no bundle holds code it cannot
// place) instead of a crash.
TEST(UnreadableNeighbours, AFileLayoutShimsWalkOfTheLoadedObjectsSurvivesThem) {
  if (kPreloadPathRules.empty()) GTEST_SKIP() << "no fault injector in this build";
  for (const char* neighbour : {"neighbour-unreadable", "neighbour-truncated"}) {
    SCOPED_TRACE(neighbour);
    Scene scene;
    for (const char* name : {"Fixture (Mono).so", "Fixture.so", "Neighbour.so"}) {
      const std::string from = std::string(name) == "Neighbour.so" ? std::string(FIXTURE_FILES) + "/Fixture (SC).so"
                                                                   : std::string(FIXTURE_FILES) + "/" + name;
      fs::copy_file(from, scene.At(name));
    }
    const ProcessResult r = RunProcess(
        {TEST_HOST, std::string(neighbour) + "=" + scene.At("Neighbour.so"), "load=" + scene.At("Fixture (Mono).so"),
         "deny-open=/proc/self/maps", "vst=1", "calls=" + scene.At("Fixture.so")},
        {kPreloadPathRules});
    EXPECT_TRUE(r.exited && r.status == 0) << "status " << r.status << " " << r.err;
    EXPECT_EQ(r.Lines(""), (std::vector<std::string>{"neighbour ok", kLoadOk, Null(1), kNotLoaded, kOneLookup}));
  }
}

// overlayfs, as a container's root is: the shim and its main in the lower
// layer, read through the mount. What map_files gives is the file stat(2)
// gives through the mount. (Without map_files, the maps line's device is the
// overlay's on Linux 6.18, but may be a layer's on other kernels: not held
// here.)
TEST(MountedFileSystems, OnOverlayfsTheShimFindsItsOwnMain) {
  if (!RunsAsRoot()) GTEST_SKIP() << "mounting needs root; the unprivileged run is this test's own, as root";
  Scene scene;
  scene.Shim("Mono", "lower");
  MainCopy(scene, "lower");
  for (const char* folder : {"upper", "work"}) fs::create_directory(scene.At(folder));
  ScratchMounts mounts;
  mounts.Mount({"mount", "-t", "overlay", "overlay", "-o",
                "lowerdir=" + scene.At("lower") + ",upperdir=" + scene.At("upper") + ",workdir=" + scene.At("work"),
                scene.At("mnt")},
               scene.At("mnt"), "this machine refuses an overlay mount (root is needed)");
  if (!mounts.why().empty()) return SkipOrFailInCI(mounts.why());
  std::string why;
  const std::vector<std::string> asUser = OrdinaryUserPrefix(TEST_HOST, why);
  if (!why.empty()) return SkipOrFailInCI(why);
  for (const std::vector<std::string>& prefix : {std::vector<std::string>{}, asUser}) {
    SCOPED_TRACE(prefix.empty() ? "as this user" : "as an ordinary user");
    EXPECT_EQ(LoadAndCall(Binary(scene.At("mnt/Fixture (Mono).vst"), "Fixture (Mono)"),
                          Binary(scene.At("mnt/Fixture.vst"), "Fixture"), prefix, false)
                  .Lines(""),
              (std::vector<std::string>{kLoadOk, Forwarded(1, 1), Calls(1, 1, 1), kOneLookup}));
  }
}
#endif

}  // namespace

const FaultCase& variant_shim::test::FaultCaseNamed(std::string_view name) {
  const auto matches = [&](const FaultCase& c) { return name == c.name; };
  const FaultCase* found = std::find_if(std::begin(kFaults), std::end(kFaults), matches);
  if (found != std::end(kFaults)) return *found;
  found = std::find_if(std::begin(kConcurrent), std::end(kConcurrent), matches);
  if (found != std::end(kConcurrent)) return *found;
  std::fprintf(stderr, "no fault case %.*s\n", static_cast<int>(name.size()), name.data());
  std::abort();
}
