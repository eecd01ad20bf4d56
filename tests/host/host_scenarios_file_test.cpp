// First-call scenarios of the Linux file layout, where the main plug-in and
// each shim are plain .so files side by side, each in a fresh host process.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/host_fixtures.h"

using namespace variant_shim::test;

namespace fs = std::filesystem;

namespace {

const std::string kFiles = FIXTURE_FILES;
const std::string kFileMain = kFiles + "/Fixture.so";

std::string BuiltFileShim(const std::string& variant, const std::string& product = "Fixture") {
  return kFiles + "/" + product + " (" + variant + ").so";
}

// Copies the built file `from` to <folder>/<name> in `scene`; returns its path.
std::string Put(const Scene& scene, const std::string& from, const std::string& folder, const std::string& name) {
  fs::create_directories(scene.At(folder));
  const std::string to = scene.At(folder) + "/" + name;
  fs::copy_file(from, to);
  return to;
}

TEST(FileLayout, EachVariantHandsItsFlagsToTheMainFileBesideIt) {
  for (const VariantCase& c : kVariants) {
    SCOPED_TRACE(c.variant);
    const ProcessResult r = Host(EveryEntryCommands(BuiltFileShim(c.variant), "macho", kFileMain));
    ExpectEveryEntryForwarded(r, c, "macho");
    ExpectLookups(r, 1);
  }
}

// A host that opens the shim file as a bundle: CFBundleCreate of a .so gives
// the bundle whose executable is that file.
TEST(FileLayout, AHostThatOpensTheShimFileAsABundleGetsTheSameForwarding) {
  const ProcessResult r = Host({"bundle=" + BuiltFileShim("Mono SC"), "inert", "vst=11", "calls=" + kFileMain});
  EXPECT_EQ(r.Line("bundle"), "bundle ok");
  EXPECT_EQ(r.Line("inert"), "inert 0 0 0 0");
  EXPECT_EQ(r.Line("vst"), Forwarded(0x11, 3));
  EXPECT_EQ(r.Line("calls"), Calls(1, 0x11, 3));
}

TEST(FileLayout, TwoVariantsInOneProcessEachForwardTheirOwnFlags) {
  const ProcessResult r = Host(TwoVariantsCommands(BuiltFileShim("Mono"), BuiltFileShim("SC")));
  ExpectEachVariantItsOwnFlags(r);
  ExpectLookups(r, 2);
}

// Every way of finding no main plug-in gives the host null, once.
TEST(FileLayout, NoUsableMainFileMeansNullForTheHost) {
  struct NullCase {
    const char* name;
    std::string (*arrange)(const Scene&);  // returns the shim to load
  };
  const NullCase cases[] = {
      {"no tag: the shim resolves to itself",
       [](const Scene& s) { return Put(s, BuiltFileShim("Mono"), "", "Lonely.so"); }},
      {"main missing", [](const Scene& s) { return Put(s, BuiltFileShim("Mono"), "", "Fixture (Mono).so"); }},
      {"main lacks QVPluginMain",
       [](const Scene& s) {
         Put(s, kFiles + "/NoEntry.so", "", "Fixture.so");
         return Put(s, BuiltFileShim("Mono"), "", "Fixture (Mono).so");
       }},
      {"main fails to load",
       [](const Scene& s) {
         Put(s, UNDEFINED_SYMBOL_MAIN, "", "Fixture.so");
         return Put(s, BuiltFileShim("Mono"), "", "Fixture (Mono).so");
       }},
      {"main is a folder",
       [](const Scene& s) {
         fs::create_directories(s.At("Fixture.so"));
         return Put(s, BuiltFileShim("Mono"), "", "Fixture (Mono).so");
       }},
  };
  for (const NullCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    const std::string shim = c.arrange(scene);
    const ProcessResult r = Host({"load=" + shim, "vst=1", "macho=2", "calls=" + kFileMain});
    EXPECT_EQ(r.Line("vst"), Null(1));
    EXPECT_EQ(r.Line("macho"), Null(2, "macho"));
    EXPECT_EQ(r.Line("calls"), kNotLoaded);
    ExpectLookups(r, 1);
  }
}

// A link to the shim file is followed: the tag and the main file come from
// the file it points to, whatever the link is named.
TEST(FileLayout, ALinkToTheShimFileTakesTagAndMainFromTheFileItPointsTo) {
  for (const char* linkName : {"Fixture (Mono).so", "Fixture (SC).so"}) {
    SCOPED_TRACE(linkName);
    Scene scene;
    const std::string shim = Put(scene, BuiltFileShim("Mono"), "opt", "Fixture (Mono).so");
    const std::string main = Put(scene, kFileMain, "opt", "Fixture.so");
    fs::create_directories(scene.At("vst"));
    fs::create_symlink(shim, scene.At("vst") + "/" + linkName);
    // A main file beside the link that must not be taken.
    Put(scene, kFileMain, "vst", "Fixture.so");
    const ProcessResult r = Host({"load=" + scene.At("vst") + "/" + linkName, "vst=5", "calls=" + main,
                                  "calls=" + scene.At("vst") + "/Fixture.so"});
    EXPECT_EQ(r.Line("vst"), Forwarded(5, 1));
    EXPECT_EQ(r.Lines("calls")[0], Calls(1, 5, 1));
    EXPECT_EQ(r.Lines("calls")[1], kNotLoaded);
    ExpectLookups(r, 1);
  }
}

TEST(FileLayout, TwoInstallsOfOneProductEachForwardToTheirOwnMainFile) {
  Scene scene;
  std::string shim[2], main[2];
  for (int i = 0; i < 2; ++i) {
    const std::string folder = i == 0 ? "user" : "system";
    shim[i] = Put(scene, BuiltFileShim("Mono"), folder, "Fixture (Mono).so");
    main[i] = Put(scene, kFileMain, folder, "Fixture.so");
  }
  const ProcessResult r = Host(TwoInstallsCommands(shim, main));
  ExpectEachInstallItsOwnMain(r);
  ExpectLookups(r, 2);
}

TEST(FileLayout, NonAsciiFolderNamesFindTheirMainFile) {
  for (const char* name : {"M\xC3\xBCsik", "\xC3\x9D", "\xE3\x81\x8B\xE3\x81\xAA"}) {
    SCOPED_TRACE(name);
    Scene scene;
    const std::string shim = Put(scene, BuiltFileShim("Mono SC"), name, "Fixture (Mono SC).so");
    Put(scene, kFileMain, name, "Fixture.so");
    const ProcessResult r = Host({"load=" + shim, "vst=9"});
    EXPECT_EQ(r.Line("vst"), Forwarded(9, 3));
  }
}

// Both layouts of one product in one folder, both shims in one process, in
// either order: the shims share an identifier, and each finds the main
// plug-in of its own layout.
TEST(BothLayouts, EachShimInOneFolderFindsTheMainOfItsOwnLayout) {
  Scene scene;
  const std::string fileShim = Put(scene, BuiltFileShim("Mono"), "", "Fixture (Mono).so");
  const std::string fileMain = Put(scene, kFileMain, "", "Fixture.so");
  const std::string bundleShim = scene.Shim("Mono");
  fs::copy(kBundles + "/Fixture.vst", scene.At("Fixture.vst"), fs::copy_options::recursive);
  const std::string bundleMain = Binary(scene.At("Fixture.vst"), "Fixture");
  for (const bool fileFirst : {true, false}) {
    SCOPED_TRACE(fileFirst ? "file layout first" : "bundle layout first");
    const std::string first = fileFirst ? fileShim : bundleShim;
    const std::string second = fileFirst ? bundleShim : fileShim;
    const ProcessResult r =
        Host({"load=" + first, "load=" + second, "vst=2", "load=" + first, "vst=1",
              "calls=" + (fileFirst ? fileMain : bundleMain), "calls=" + (fileFirst ? bundleMain : fileMain)});
    EXPECT_EQ(r.Lines("vst")[0], Forwarded(2, 1));
    EXPECT_EQ(r.Lines("vst")[1], Forwarded(1, 1));
    EXPECT_EQ(r.Lines("calls")[0], Calls(1, 1, 1));
    EXPECT_EQ(r.Lines("calls")[1], Calls(1, 2, 1));
  }
}

// A host that loads plug-ins RTLD_GLOBAL puts a shim's six entries first in
// the process's scope. A main's calls to its own entries must still reach its
// own, in both layouts: loaded by the shim, and loaded by the host itself
// after the shim.
TEST(GlobalScope, AMainsCallsToItsOwnEntriesReachItsOwnAfterAShimLoadedGlobal) {
  const std::string root = FIXTURE_GLOBAL_SCOPE;
  struct Layout {
    const char* name;
    std::string (*shim)(const std::string& folder, const std::string& product);
    std::string (*main)(const std::string& folder, const std::string& product);
  };
  const Layout layouts[] = {
      {"bundle layout",
       [](const std::string& folder, const std::string& product) {
         return Binary(folder + "/" + product + " (Mono).vst", product + " (Mono)");
       },
       [](const std::string& folder, const std::string& product) {
         return Binary(folder + "/" + product + ".vst", product);
       }},
      {"file layout",
       [](const std::string& folder, const std::string& product) { return folder + "/" + product + " (Mono).so"; },
       [](const std::string& folder, const std::string& product) { return folder + "/" + product + ".so"; }},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const std::string folder = root + (layout.name[0] == 'b' ? "/BUNDLE" : "/FILE");
    {
      SCOPED_TRACE("QVPluginMain calls its own VSTPluginMain: it must not recurse through the shim");
      const std::string shim = layout.shim(folder, "EntryCallsVst");
      // Each call into the shim and back is a tail call: an endless loop, not
      // a stack overflow, where the main's call reaches the shim.
      ExpectHostLines(Host({"deadline=20", "load-global=" + shim, "vst=1", "vst=2"}),
                      {kLoadOk, Forwarded(1, 1), Forwarded(2, 1), Lookups(1)});
    }
    {
      SCOPED_TRACE("VSTPluginMain returns QVPluginMain(host, 0): the main loaded directly is its own plug-in");
      const std::string shim = layout.shim(folder, "VstCallsEntry");
      const std::string main = layout.main(folder, "VstCallsEntry");
      ExpectHostLines(Host({"load-global=" + shim, "vst=3", "load=" + main, "vst=4"}),
                      {kLoadOk, Forwarded(3, 1), kLoadOk, Forwarded(4, 0), Lookups(1)});
      // The main loaded first, then the shim globally, as a host scanning a
      // folder in its order might.
      ExpectHostLines(Host({"load=" + main, "load-global=" + shim, "vst=5", "load=" + main, "vst=6"}),
                      {kLoadOk, kLoadOk, Forwarded(5, 1), kLoadOk, Forwarded(6, 0), Lookups(1)});
    }
  }
}

}  // namespace
