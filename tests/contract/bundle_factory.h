// What the platform contract suite needs of the system it is built for, made
// by one factory per system: bundle_factory_linux.cpp, _windows.cpp and
// _apple.cpp. A bundle is a folder on Linux and Apple and a DLL on Windows;
// a system whose layer takes more than one layout lists each in Layouts(),
// and the suite runs its layout rows on every one.
#pragma once

#include <string>
#include <vector>

#include "support/scratch.h"

namespace variant_shim::test::contract {

// The systems as bits, for the rows whose answer differs by system.
enum : unsigned { kLinux = 1u, kWindows = 2u, kApple = 4u };
constexpr unsigned kOurLayers = kLinux | kWindows;

// The one bit of the system this suite is built for.
extern const unsigned kThisSystem;
inline bool On(unsigned systems) { return (systems & kThisSystem) != 0; }

// The built fixture main bundle ("Fixture", exporting QVPluginMain), loaded
// as a host of the system loads a plug-in: at the first call, never unloaded,
// and the host's reference, where the system has one, kept.
struct LoadedFixture {
  std::string path;        // the bundle's folder or file, absolute, UTF-8
  std::string identifier;  // what the bundle declares
  const void* entry;       // its QVPluginMain, as the system's loader finds it
};
const LoadedFixture& Loaded();

// One way a bundle lies on this system's disk.
struct Layout {
  const char* name;
  // A bundle in this layout named `name` (no extension) under `scratch`,
  // holding a copy of the fixture's executable: another file with the same
  // bytes, not loaded. It declares an identifier of its own where the
  // identifier lies beside the code (an Info.plist); a DLL keeps the
  // fixture's, in its version resource. Its path, absolute, UTF-8.
  std::string (*copy)(const Scratch& scratch, const std::string& name);
};
// Every layout the system's layer takes.
std::vector<Layout> Layouts();

// The extension of a bundle's folder or file name: ".vst", ".dll".
extern const char kBundleExtension[];

// A function that another library of the process exports and the fixture
// does not: found only by a lookup that looks beyond the bundle's own code.
extern const char kForeignExport[];

}  // namespace variant_shim::test::contract
