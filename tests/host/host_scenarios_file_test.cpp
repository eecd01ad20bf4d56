// First-call scenarios that only the Linux file layout has, where the main
// plug-in and each shim are plain .so files side by side, and those of both
// Linux layouts at once; each in a fresh host process. What the file layout
// shares with the others is in host_scenarios_test.cpp and
// host_scenarios_posix_test.cpp.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/host_layout.h"
#include "support/host_fixtures.h"

using namespace variant_shim::test;

namespace fs = std::filesystem;

namespace {

// Every way of finding no usable main file beside a shim gives the host
// null, once.
TEST(Lookup, NoUsableMainFileMeansNullForTheHost) {
  struct NullCase {
    const char* name;
    void (*arrange)(const layout::Scene&);  // what lies beside the shim as its main file
  };
  const NullCase cases[] = {
      {"main missing", [](const layout::Scene&) {}},
      {"main lacks QVPluginMain",
       [](const layout::Scene& s) { fs::copy_file(FIXTURE_FILES "/NoEntry.so", s.At("Fixture.so")); }},
      {"main fails to load", [](const layout::Scene& s) { fs::copy_file(UNDEFINED_SYMBOL_MAIN, s.At("Fixture.so")); }},
      {"main is a folder", [](const layout::Scene& s) { fs::create_directories(s.At("Fixture.so")); }},
  };
  for (const NullCase& c : cases) {
    SCOPED_TRACE(c.name);
    layout::Scene scene;
    const std::string shim = scene.Shim("Mono");
    c.arrange(scene);
    const ProcessResult r = layout::Host({"load=" + shim, "vst=1", "macho=2", "calls=" + layout::BuiltMain()});
    EXPECT_EQ(r.Line("vst"), Null(1));
    EXPECT_EQ(r.Line("macho"), Null(2, "macho"));
    EXPECT_EQ(r.Line("calls"), kNotLoaded);
    layout::ExpectLookups(r, 1);
  }
}

// A link to the shim file is followed: the tag and the main file come from
// the file it points to, whatever the link is named.
TEST(Lookup, ALinkToTheShimFileTakesTagAndMainFromTheFileItPointsTo) {
  for (const char* linkName : {"Fixture (Mono).so", "Fixture (SC).so"}) {
    SCOPED_TRACE(linkName);
    layout::Scene scene;
    const std::string shim = scene.Shim("Mono", "opt");
    const std::string main = scene.Main("opt");
    fs::create_directories(scene.At("vst"));
    fs::create_symlink(shim, scene.At("vst") + "/" + linkName);
    // A main file beside the link that must not be taken.
    const std::string decoy = scene.Main("vst");
    const ProcessResult r =
        layout::Host({"load=" + scene.At("vst") + "/" + linkName, "vst=5", "calls=" + main, "calls=" + decoy});
    EXPECT_EQ(r.Line("vst"), Forwarded(5, 1));
    EXPECT_EQ(r.Lines("calls")[0], Calls(1, 5, 1));
    EXPECT_EQ(r.Lines("calls")[1], kNotLoaded);
    layout::ExpectLookups(r, 1);
  }
}

// Both layouts of one product in one folder, both shims in one process, in
// either order: the shims share an identifier, and each finds the main
// plug-in of its own layout.
TEST(BothLayouts, EachShimInOneFolderFindsTheMainOfItsOwnLayout) {
  layout::Scene scene;
  const std::string fileShim = scene.Shim("Mono");
  const std::string fileMain = scene.Main();
  const std::string bundleShim = CopyBundleShim(scene, "Mono", "", "");
  fs::copy(kBundles + "/Fixture.vst", scene.At("Fixture.vst"), fs::copy_options::recursive);
  const std::string bundleMain = Binary(scene.At("Fixture.vst"), "Fixture");
  for (const bool fileFirst : {true, false}) {
    SCOPED_TRACE(fileFirst ? "file layout first" : "bundle layout first");
    const std::string first = fileFirst ? fileShim : bundleShim;
    const std::string second = fileFirst ? bundleShim : fileShim;
    const ProcessResult r =
        layout::Host({"load=" + first, "load=" + second, "vst=2", "load=" + first, "vst=1",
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
