// The load as a host does it, in the load's child: open the binary, look up
// its VST 2 entry, call it, and ask the effect what a host asks. The steps
// are host_load.cpp's, the same on every system; opening, looking up and
// closing a binary are each system's: posix/open_plugin.cpp,
// windows/open_plugin.cpp.
#pragma once

#include <string>

#include "tools/probe/explain.h"
#include "tools/probe/load.h"

namespace variant_shim::probe {

// What the load needs of the explanation, as the child's arguments carry it.
struct LoadRequest {
  std::string binary;
  bool binaryIsShim = false;
  Tri mainExportsEntry = Tri::Unknown;
  std::string mainExecutable;
};

// Runs the steps on `request.binary`, each announced on the channel
// (SendStage) before it runs. Where the entry returns null for a shim whose
// main exports the entry, the report carries why the main cannot load.
LoadReport LoadAsHost(const LoadRequest& request);

// The binary at `path` (absolute) opened as this system's hosts open a
// plug-in; null where the loader refuses it, with its message in `error`.
void* OpenPlugin(const std::string& path, std::string& error);
void* FindEntry(void* binary, const char* name);
void ClosePlugin(void* binary);

// The loader's message where `path` cannot be loaded as a shim loads its
// main (every dependency resolved at once); empty where it can. What loads
// stays loaded.
std::string WhyMainCannotLoad(const std::string& path);

// The system's older VST 2 entry, looked up where VSTPluginMain is missing:
// "main_macho" on POSIX systems, "main" on Windows.
extern const char kOlderEntryName[];

}  // namespace variant_shim::probe
