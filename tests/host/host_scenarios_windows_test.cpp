// First-call scenarios on Windows. Each runs in a fresh host process: the
// forwarding state lives as long as the process, and the shim has no reset.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/fixtures_windows.h"

using namespace variant_shim::test;

namespace {

// The test host with `commands`, in a fresh process.
ProcessResult Host(const std::vector<std::string>& commands, const std::vector<std::string>& environment = {},
                   const std::string& workingDirectory = {}) {
  std::vector<std::string> command{WindowsPath(TEST_HOST)};
  command.insert(command.end(), commands.begin(), commands.end());
  ProcessResult result = RunProcess(command, environment, false, workingDirectory);
  EXPECT_TRUE(result.exited && result.status == 0) << result.out << result.err;
  return result;
}

TEST(Forwarding, EachVariantHandsItsFlagsAndTheHostValueToTheMainEntry) {
  for (const VariantCase& c : kVariants) {
    SCOPED_TRACE(c.variant);
    ExpectEveryEntryForwarded(Host(EveryEntryCommands(BuiltShim(c.variant), "main", kMainDll)), c, "main");
  }
}

TEST(Forwarding, TwoVariantsInOneProcessEachForwardTheirOwnFlags) {
  const ProcessResult r = Host({"load=" + BuiltShim("Mono"), "vst=1", "load=" + BuiltShim("SC"), "main=2",
                                "load=" + BuiltShim("Mono"), "vst=3", "calls=" + kMainDll});
  const std::vector<std::string> calls = r.Lines("vst");
  ASSERT_EQ(calls.size(), 2u) << r.out;
  EXPECT_EQ(calls[0], Forwarded(1, 1));
  EXPECT_EQ(r.Line("main"), Forwarded(2, 2, "main"));
  EXPECT_EQ(calls[1], Forwarded(3, 1));
  EXPECT_EQ(r.Line("calls"), Calls(3, 3, 1));
}

TEST(Forwarding, InertEntryAnswersNullAndStartsNoLookup) {
  const ProcessResult r =
      Host({"load=" + BuiltShim("Mono"), "inert", "calls=" + kMainDll, "vst=7", "inert", "calls=" + kMainDll});
  EXPECT_EQ(r.Lines("inert"), (std::vector<std::string>{"inert 0", "inert 0"}));
  ASSERT_EQ(r.Lines("calls").size(), 2u) << r.out;
  EXPECT_EQ(r.Lines("calls")[0], kNotLoaded);
  EXPECT_EQ(r.Line("vst"), Forwarded(7, 1));
  EXPECT_EQ(r.Lines("calls")[1], Calls(1, 7, 1));
}

// A host that loads the main DLL itself, to scan it, and frees it once for
// each of its loads before the next call through the shim: the shim's layer
// holds a reference of its own that it never frees, so the main's code stays.
TEST(Lookup, MainStaysLoadedAfterTheHostFreesItsOwnLoadsOfIt) {
  const std::string open = "open=" + kMainDll;
  for (const OwnLoadsCase& c : {OwnLoadsCase{"loaded, then the lookup", {open}, {}},
                                OwnLoadsCase{"loaded before and after the lookup", {open, open}, {open}}}) {
    SCOPED_TRACE(c.name);
    ExpectMainStayedLoaded(Host(OwnLoadsCommands(c, BuiltShim("Mono"), kMainDll)), c);
  }
}

TEST(Lookup, ShimWithoutTagResolvesToItselfAndGivesNull) {
  Scene scene;
  const std::string shim = scene.Shim("Mono", "", "Lonely");  // "Lonely.dll": no tag
  scene.Main();
  const ProcessResult r = Host({"load=" + shim, "vst=1", "main=2", "calls=" + scene.At("Fixture.dll")});
  EXPECT_EQ(r.Line("vst"), Null(1));
  EXPECT_EQ(r.Line("main"), Null(2, "main"));
  EXPECT_EQ(r.Line("calls"), kNotLoaded);
}

// With Wine's loader and message box channels on, a dialog that the load
// asked for would be reported on the host's error output.
const std::vector<std::string> kLoaderDebug = {"WINEDEBUG=err+all,warn+module,+msgbox"};

TEST(Lookup, MainPlugInIsLoadedUnderAnErrorModeThatShowsNoDialog) {
  // Wine shows no dialog for a failed load whatever the mode, so the main
  // plug-in itself records the mode its loader ran it under.
  const ProcessResult r = Host({"errormode", "load=" + BuiltShim("Mono", "ErrorMode"), "vst=1", "errormode"});
  EXPECT_EQ(r.Line("vst"), "vst 1 " + Hex(0x1000 + (SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX)));
  ASSERT_EQ(r.Lines("errormode").size(), 2u);
  EXPECT_EQ(r.Lines("errormode")[0], "errormode 0 0");
  EXPECT_EQ(r.Lines("errormode")[1], "errormode 0 0");
}

TEST(Lookup, UnusableMainPlugInMeansNullWithoutADialog) {
  // No main DLL beside the shim; one without QVPluginMain; one whose own
  // dependency is nowhere to be found.
  for (const std::string& shim :
       {BuiltShim("Mono", "Orphan"), BuiltShim("SC", "NoEntry"), BuiltShim("Mono SC", "Unloadable")}) {
    SCOPED_TRACE(shim);
    const ProcessResult r = Host({"errormode", "load=" + shim, "vst=1", "main=2", "errormode"}, kLoaderDebug);
    EXPECT_EQ(r.Line("vst"), Null(1));
    EXPECT_EQ(r.Line("main"), Null(2, "main"));
    // The shim puts the thread's error mode back as it found it.
    ASSERT_EQ(r.Lines("errormode").size(), 2u);
    EXPECT_EQ(r.Lines("errormode")[0], r.Lines("errormode")[1]);
    EXPECT_EQ(r.err.find("msgbox"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("MessageBox"), std::string::npos) << r.err;
  }
}

TEST(Lookup, NonAsciiFolderNamesFindTheirMainPlugIn) {
  // "ü", Chinese, kana, and an emoji outside the Basic Multilingual Plane
  // (a surrogate pair in UTF-16, four bytes in UTF-8).
  for (const char* name :
       {"M\xC3\xBCsik", "\xE6\x8F\x92\xE4\xBB\xB6", "\xE3\x81\x8B\xE3\x81\xAA", "Synth \xF0\x9F\x8E\xB9"}) {
    SCOPED_TRACE(name);
    Scene scene;
    const std::string shim = scene.Shim("Mono SC", name);
    const std::string main = scene.Main(name);
    const ProcessResult r = Host({"load=" + shim, "vst=9", "calls=" + main, "calls=" + kMainDll});
    EXPECT_EQ(r.Line("vst"), Forwarded(9, 3));
    ASSERT_EQ(r.Lines("calls").size(), 2u) << r.out;
    EXPECT_EQ(r.Lines("calls")[0], Calls(1, 9, 3));
    EXPECT_EQ(r.Lines("calls")[1], kNotLoaded);
  }
}

TEST(Lookup, ShimPathOf1023BytesResolvesAnd1024DoesNot) {
  // Both lie beyond MAX_PATH, so the module's name is read into a buffer
  // larger than the first one tried.
  for (const std::size_t length : {1023u, 1024u}) {
    SCOPED_TRACE(length);
    Scene scene;
    const std::string leaf = "\\Fixture (Mono).dll";
    std::string folder;
    std::size_t need = length - leaf.size() - scene.path().size() - 1;
    for (; need > 202; need -= 101) folder += std::string(100, 'p') + "\\";
    folder += std::string(need, 'p');
    const std::string shim = scene.Shim("Mono", folder);
    ASSERT_EQ(shim.size(), length);
    scene.Main(folder);
    const ProcessResult r = Host({"load=" + shim, "vst=4"});
    EXPECT_EQ(r.Line("vst"), length < 1024 ? Forwarded(4, 1) : Null(4));
  }
}

TEST(Lookup, TwoInstallsOfOneShimEachForwardToTheirOwnMainPlugIn) {
  // The same product installed twice, both scanned in one process: each
  // shim's identifier is declared by both shim DLLs.
  Scene scene;
  std::string shim[2], main[2];
  for (int i = 0; i < 2; ++i) {
    const std::string folder = i == 0 ? "user" : "system";
    shim[i] = scene.Shim("Mono", folder);
    main[i] = scene.Main(folder);
  }
  ExpectEachInstallItsOwnMain(Host(TwoInstallsCommands(shim, main)));
}

// The lookup asks the shim's own module first: where it answers, no list of
// the process's modules is made, however many the host has loaded. Where the
// shim's file cannot be found from its module any more (its folder renamed
// away after the load, which Windows follows and Wine does not), the lookup
// by identifier lists the others, once.
TEST(Lookup, NoModuleListIsMadeWhereTheShimsOwnModuleAnswers) {
  Scene scene;
  const std::string shim = scene.Shim("Mono", "install");
  scene.Main("install");
  const ProcessResult own = Host({"load-counted=" + shim, "vst=1", "vst=2", "module-lists"});
  EXPECT_EQ(own.Lines("vst"), (std::vector<std::string>{Forwarded(1, 1), Forwarded(2, 1)}));
  EXPECT_EQ(own.Line("module-lists"), "module-lists 0");

  const ProcessResult moved =
      Host({"load-counted=" + shim, "rename=" + scene.At("install") + "|" + scene.At("old"), "vst=3", "module-lists"});
  if (moved.Line("vst") == Forwarded(3, 1)) {
    EXPECT_EQ(moved.Line("module-lists"), "module-lists 0");
  } else {
    EXPECT_EQ(moved.Line("vst"), Null(3));
    EXPECT_EQ(moved.Line("module-lists"), "module-lists 1");
  }
}

constexpr std::uint16_t kVersionType = 16;  // RT_VERSION
constexpr std::uint16_t kVersionInfo = 1;   // VS_VERSION_INFO

// A neighbour DLL, loaded before the shim, whose version resource cannot be
// read whole: its resource directory states the resource in the image's
// last two bytes with a size that runs far past the image's end, or wholly
// past that end; or it guards its resource pages (a packer, a copy
// protection), or made them inaccessible. The shim's folder is renamed away
// after the load: Windows follows the rename, and the call is forwarded from
// the shim's own module; Wine cannot, so the lookup by identifier lists the
// modules and reads each one's version resource, and gives null. Either way
// the host goes on, and a guard is never touched: it is still set for its
// owner after the call.
TEST(Lookup, ANeighbourWhoseVersionResourceCannotBeReadIsPassedOver) {
  struct NeighbourCase {
    const char* label;
    std::int64_t fromImageEnd;  // where the resource is said to begin; with size 0, as built
    std::uint32_t size;         // how long it is said to be
    DWORD protect;              // its resource pages' protection; 0: as loaded
  };
  const NeighbourCase cases[] = {
      {"runs past the image's end", -2, 0x10000, 0},
      {"wholly past the image's end", 0x1000, 0x400, 0},
      {"guarded pages", 0, 0, PAGE_READONLY | PAGE_GUARD},
      {"inaccessible pages", 0, 0, PAGE_NOACCESS},
  };
  for (const NeighbourCase& c : cases) {
    SCOPED_TRACE(c.label);
    Scene scene;
    PeBytes bytes(ReadBytes(kMainDll));
    if (c.size != 0) {
      const std::size_t entry = bytes.ResourceDataEntry(kVersionType, kVersionInfo);
      bytes.Put32(entry, static_cast<std::uint32_t>(bytes.SizeOfImage() + c.fromImageEnd));
      bytes.Put32(entry + 4, c.size);
    }
    const std::string neighbour = scene.At("Neighbour.dll");
    WriteBytes(neighbour, bytes.Bytes());
    const std::string shim = scene.Shim("Mono", "install");
    scene.Main("install");

    std::vector<std::string> commands = {
        c.protect != 0 ? "guard=" + neighbour + "," + Hex(c.protect) : "open=" + neighbour,
        "load-counted=" + shim,
        "rename=" + scene.At("install") + "|" + scene.At("old"),
        "vst=1",
        "module-lists",
        "calls=" + scene.At("old\\Fixture.dll")};
    if (c.protect != 0) commands.push_back("guarded=" + neighbour);
    const ProcessResult r = Host(commands);
    if (r.Line("vst") == Forwarded(1, 1)) {
      EXPECT_EQ(r.Line("calls"), Calls(1, 1, 1));
    } else {
      EXPECT_EQ(r.Line("vst"), Null(1));
      EXPECT_EQ(r.Line("module-lists"), "module-lists 1");  // the neighbours were read
      EXPECT_EQ(r.Line("calls"), kNotLoaded);
    }
    if (c.protect != 0) {
      EXPECT_EQ(r.Line("guarded"), "guarded " + Hex(c.protect));
    }
  }
}

TEST(Lookup, ShimLoadedByItsShortNameFindsItsMainPlugIn) {
  // Old hosts store 8.3 paths, where the tag is lost. Wine's short names are
  // made from a hash of the long one, so the system is asked for it.
  Scene scene;
  const std::string shim = scene.Shim("Mono SC", "Long Folder Name");
  const std::string main = scene.Main("Long Folder Name");
  wchar_t shortName[MAX_PATH + 1];
  const DWORD length = GetShortPathNameW(Wide(shim).c_str(), shortName, MAX_PATH + 1);
  ASSERT_GT(length, 0u);
  ASSERT_LE(length, static_cast<DWORD>(MAX_PATH));
  const std::string loaded = Scene::Utf8(shortName);
  ASSERT_EQ(loaded.find("(Mono SC)"), std::string::npos) << loaded;
  const ProcessResult r = Host({"load=" + loaded, "vst=5", "calls=" + main});
  EXPECT_EQ(r.Line("vst"), Forwarded(5, 3));
  EXPECT_EQ(r.Line("calls"), Calls(1, 5, 3));
}

TEST(Lookup, RelativeModuleNameIsNotReadAgainstTheWorkingFolder) {
  // Wine records a module loaded as "\\?\unix\<Unix path>" under the
  // relative name "unix\<Unix path>". Here the host's working folder holds
  // another install under that very relative name.
  using UnixNameProc = char*(__cdecl*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixNameProc>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) GTEST_SKIP() << "not under Wine";
  Scene scene;
  const std::string shim = scene.Shim("Mono", "install");
  const std::string main = scene.Main("install");
  char* const unixFolder = unixName(scene.Native("install").c_str());
  ASSERT_NE(unixFolder, nullptr);
  std::string relative = std::string("unix") + unixFolder;
  HeapFree(GetProcessHeap(), 0, unixFolder);
  for (char& c : relative) {
    if (c == '/') c = '\\';
  }
  scene.Shim("Mono", "cwd\\" + relative);
  const std::string decoyMain = scene.Main("cwd\\" + relative);

  const ProcessResult r =
      Host({"load=\\\\?\\" + relative + "\\Fixture (Mono).dll", "vst=1", "calls=" + decoyMain, "calls=" + main}, {},
           scene.At("cwd"));
  EXPECT_EQ(r.Line("vst"), Null(1));
  ASSERT_EQ(r.Lines("calls").size(), 2u) << r.out;
  EXPECT_EQ(r.Lines("calls")[0], kNotLoaded);
  EXPECT_EQ(r.Lines("calls")[1], kNotLoaded);
}

TEST(Lookup, InstallMovedAndReplacedAfterLoadIsNotTakenForTheShims) {
  // Between the host's load and its first call an updater renames the
  // install folder away and puts a new install in its place (Wine allows
  // renaming a folder that holds a loaded DLL). Where the system names the
  // shim's file as it is now, the call goes to the main beside it, under
  // "old"; where it cannot (Wine), the answer is null. The new install's
  // main is never called.
  Scene scene;
  scene.Shim("Mono", "install");
  scene.Main("install");
  scene.Shim("Mono", "new");
  scene.Main("new");
  const ProcessResult r =
      Host({"load=" + scene.At("install\\Fixture (Mono).dll"), "rename=" + scene.At("install") + "|" + scene.At("old"),
            "rename=" + scene.At("new") + "|" + scene.At("install"), "vst=1",
            "calls=" + scene.At("install\\Fixture.dll"), "calls=" + scene.At("old\\Fixture.dll")});
  ASSERT_EQ(r.Lines("rename"), (std::vector<std::string>{"rename ok", "rename ok"})) << r.out;
  ASSERT_EQ(r.Lines("calls").size(), 2u) << r.out;
  EXPECT_EQ(r.Lines("calls")[0], kNotLoaded);
  if (r.Line("vst") == Forwarded(1, 1)) {
    EXPECT_EQ(r.Lines("calls")[1], Calls(1, 1, 1));
  } else {
    EXPECT_EQ(r.Line("vst"), Null(1));
    EXPECT_EQ(r.Lines("calls")[1], kNotLoaded);
  }
}

TEST(Concurrency, SixtyFourFirstCallsShareOneLookup) {
  const ProcessResult r = Host({"load=" + BuiltShim("SC"), "threads=64", "calls=" + kMainDll});
  const std::vector<std::string> threads = r.Lines("thread ");
  ASSERT_EQ(threads.size(), 64u) << r.out;
  for (std::uintptr_t i = 1; i <= 64; ++i) {
    EXPECT_EQ(threads[i - 1], "thread " + Hex(i) + " " + Hex(FixtureResult(i, 2)));
  }
  EXPECT_EQ(r.Line("calls").substr(0, 9), "calls 64 ");
}

}  // namespace
