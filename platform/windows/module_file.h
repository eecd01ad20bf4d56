// The files behind loaded modules and paths, as the Windows layer names and
// tells them apart: a module's file is known by what is mapped as its image,
// not by a name alone, and a path by the identity of the file it leads to.
//
// Any thread; keeps no state. Throws std::bad_alloc, nothing else.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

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

}  // namespace variant_shim
