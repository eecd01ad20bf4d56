// The Windows bundle model, which the CoreFoundation layer, the shim's
// own-bundle calls and the probe read alike. A bundle is one DLL file:
//
//   - found by identifier among the modules loaded in this process, the one
//     that holds this code first, where the StringFileInfo of the module's
//     version resource declares the identifier as "BundleIdentifier";
//   - its path is the DLL's full path, in UTF-16, as Windows names files;
//   - known by that file's identity, so that two names of one DLL are one
//     bundle.
//
// Every function may be called from any thread and keeps no state. They may
// throw std::bad_alloc, and nothing else.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/corefoundation.h"
#include "platform/file_identity.h"

namespace variant_shim {

// The identity of an existing file that is not a folder, or nothing: the
// same as IdentityOfFile, for a path already in UTF-16.
std::optional<FileIdentity> IdentityOfFileW(const std::wstring& path);

// The full path of a loaded module, or nothing.
std::optional<std::wstring> ModulePath(HMODULE module);

// The module that holds `code`, without a reference of its own; null where
// no module does.
HMODULE ModuleHolding(const void* code);

// The "BundleIdentifier" of a loaded module's version resource, or nothing.
// The caller holds a reference to the module, so its image stays mapped.
std::optional<std::wstring> ModuleIdentifier(HMODULE module);

// The modules loaded in this process, the one that holds this code first:
// where two installs of one shim are loaded, each finds its own DLL.
std::optional<std::vector<HMODULE>> LoadedModules();

// Of the CoreFoundation layer (corefoundation.cpp), which keeps the bundles
// known to the process:

// The bundle of the existing file at `path`, full, with one more reference
// for the caller; null where no file that is not a folder lies there.
CFBundleRef CreateBundleOfFile(const std::wstring& path);

// The identity of the file `bundle` was made for.
FileIdentity IdentityOfBundle(CFBundleRef bundle);

}  // namespace variant_shim
