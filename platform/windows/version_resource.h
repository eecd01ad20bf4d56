// The identifier a loaded module declares in its version resource, as the
// Windows layer's lookup by identifier reads it.
//
// Any thread; keeps no state. Throws std::bad_alloc, nothing else.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace variant_shim {

// The "BundleIdentifier" of a loaded module's version resource, or nothing.
// The caller holds a reference to the module, so its image stays mapped.
// Reads the module's memory only where its pages can be read without a
// fault (no guard page is touched), never through the system's resource
// calls, which read another DLL's headers and directory unchecked.
std::optional<std::wstring> ModuleIdentifier(HMODULE module);

}  // namespace variant_shim
