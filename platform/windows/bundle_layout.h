// The Windows bundle model, which the CoreFoundation layer, the shim's
// own-bundle calls and the probe read alike. A bundle is one DLL file:
//
//   - found by identifier among the modules loaded in this process, the one
//     that holds this code first, where the StringFileInfo of the module's
//     version resource declares the identifier as "BundleIdentifier";
//   - its path is the DLL's full path, in UTF-16, as Windows names files; for
//     a loaded module, a name that leads to the very file mapped, with its
//     short (8.3) names in their long form;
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

// The identity of the file at `path` where it is the very file mapped as
// `image`'s image, as the system compares the two; nothing otherwise.
std::optional<FileIdentity> IdentityIfMappedAs(const std::wstring& path, HMODULE image);

// The file mapped as a loaded module's image: a name that leads to that
// very file now, and its identity.
struct ModuleFile {
  std::wstring path;  // absolute, its short names in their long form
  FileIdentity identity;
};

// The file of `module`, known by what is mapped, not by a name alone: of the
// name the loader recorded where it is absolute, then the mapped file's
// current name where the system gives it (DrivePathOfDeviceName), the first
// that leads to the very file mapped; nothing where neither does (a name
// that now leads to another install's file, a relative name, no name). The
// caller holds a reference to the module.
std::optional<ModuleFile> FileOfModule(HMODULE module);

// `name`, a path in the system's device form, as GetMappedFileNameW gives
// it ("\Device\HarddiskVolume2\Plug-Ins\Plug.dll"), as a path on the drive
// letter mapped to that device now ("C:\Plug-Ins\Plug.dll"); nothing where
// no drive letter is.
std::optional<std::wstring> DrivePathOfDeviceName(const std::wstring& name);

// The module that holds `code`, without a reference of its own; null where
// no module does.
HMODULE ModuleHolding(const void* code);

// The "BundleIdentifier" of a loaded module's version resource, or nothing.
// The caller holds a reference to the module, so its image stays mapped.
// Reads the module's memory only where its pages can be read without a
// fault (no guard page is touched), never through the system's resource
// calls, which read another DLL's headers and directory unchecked.
std::optional<std::wstring> ModuleIdentifier(HMODULE module);

// The module that holds this code, without a reference of its own: the one
// a lookup by identifier tries first, and alone where it answers, so that
// where two installs of one shim are loaded each finds its own DLL, and no
// list of the process's modules is made.
HMODULE OwnModule();

// The modules loaded in this process other than OwnModule(), in the
// system's order; nothing where the system gives no list.
std::optional<std::vector<HMODULE>> LoadedModules();

// Of the CoreFoundation layer (corefoundation.cpp), which keeps the bundles
// known to the process:

// The bundle of the existing file at `path`, full, with one more reference
// for the caller; null where no file that is not a folder lies there.
CFBundleRef CreateBundleOfFile(const std::wstring& path);

// The bundle of a loaded module's file, with one more reference for the
// caller.
CFBundleRef CreateBundleOfFile(const ModuleFile& file);

// The identity of the file `bundle` was made for, and its path.
FileIdentity IdentityOfBundle(CFBundleRef bundle);
const std::wstring& PathOfBundle(CFBundleRef bundle);

}  // namespace variant_shim
