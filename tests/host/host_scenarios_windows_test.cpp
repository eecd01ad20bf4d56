// First-call scenarios that only Windows has: error modes and dialogs, the
// module list, short and relative module names, a folder renamed under a
// loaded DLL, threads. Each runs in a fresh host process; what Windows shares
// with the other layouts is in host_scenarios_test.cpp.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_layout.h"
#include "support/fixtures_windows.h"

using namespace variant_shim::test;

namespace {

using layout::Host;
using layout::Scene;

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
