// What the first-call scenarios need of the layout they run in, made by one
// factory per layout: host_layout_bundle.cpp (a <Name>.vst folder, Linux and
// Apple), host_layout_file.cpp (the Linux file layout: <Name>.so files side
// by side) and host_layout_windows.cpp (a DLL), with host_layout_posix.cpp
// for what the two POSIX layouts' host shares. Each host test program is
// built with one factory (tests/CMakeLists.txt), and every scenario it holds
// runs in that layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/host_lines.h"
#include "support/run_process.h"
#include "support/scratch.h"

namespace variant_shim::test::layout {

// The older VST 2 entry of the layout's shims, as the host's command and its
// line name it: "macho", or "main" on Windows.
extern const char kOlderEntry[];
// What the host's "inert" prints where each export of the shim that is no
// entry answered 0.
extern const char kInert[];

// The test host with `commands`, in a fresh process, with `environment`
// ("NAME=value") added to the inherited one and started in
// `workingDirectory` where it is not empty. Checks that the host ended well
// (exit status 0).
ProcessResult Host(const std::vector<std::string>& commands, const std::vector<std::string>& environment = {},
                   const std::string& workingDirectory = {});

// Checks that the host in `r` counted `count` lookups. Where the layout's
// host says it cannot count them (a Mac), the test is skipped after its
// other checks; where it has no count to print (Windows), nothing is checked.
void ExpectLookups(const ProcessResult& r, int count);

// What a host loads of the built shim "<product> (<variant>)", and of the
// built main plug-in "Fixture", which records its calls (calls=).
std::string BuiltShim(const std::string& variant, const std::string& product = "Fixture");
std::string BuiltMain();

// The shim's bundle as its lookup finds it, for what a host loads at `shim`:
// the folder around the binary, or in the file layouts the file itself.
std::string BundleOf(const std::string& shim);

// The longest bundle path of a shim that the system loads, where that is
// shorter than the lookup's buffer of 1024 bytes allows; larger otherwise.
std::size_t LongestLoadableBundle();

// A fixture shim's variant, and the flags it forwards.
struct VariantCase {
  const char* variant;
  std::uint32_t flags;
};

// A host that opens the main plug-in itself, to scan it, and is done with it
// before its next call through a shim: whatever it opened, with the host's
// commands `beforeLookup` the shim's first call and `afterLookup` it, it
// undoes with one unload per load ("close-opened").
struct OwnLoadsCase {
  const char* name;
  std::vector<std::string> beforeLookup;
  std::vector<std::string> afterLookup;
};

// Ways for the host to open the main plug-in itself, beyond loading its
// binary ("open="), that only this layout's system has.
std::vector<OwnLoadsCase> MoreOwnLoads();

// A copy of the built shim "Fixture (<variant>)" named `name` (without the
// extension; empty: as built) in the folder `folder` of `scene`, and a copy
// of the built main plug-in "Fixture" there: each returns what a host loads
// of it. A copy is a file of its own, so that which of two copies was loaded
// shows in what each recorded.
std::string CopyShim(const Scratch& scene, const std::string& variant, const std::string& folder,
                     const std::string& name);
std::string CopyMain(const Scratch& scene, const std::string& folder);

// A scratch folder to arrange one case in. Folders are relative to it.
class Scene : public Scratch {
 public:
  std::string Shim(const std::string& variant, const std::string& folder = "", const std::string& name = "") const {
    return CopyShim(*this, variant, folder, name);
  }
  std::string Main(const std::string& folder = "") const { return CopyMain(*this, folder); }
};

}  // namespace variant_shim::test::layout
