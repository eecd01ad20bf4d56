#include "platform/windows/module_file.h"

#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace variant_shim {
namespace {

constexpr std::size_t kLongestPath = 32768;  // UTF-16 units, the system's own limit

// The identity of the open file `file`, where it is a file on a disk and
// not a folder.
std::optional<FileIdentity> IdentityOfHandle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return FileIdentity{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// GetModuleFileNameW truncates without failing when the buffer is too small,
// so a result that fills the buffer is taken as truncated and read again
// into a larger one.
std::optional<std::wstring> ModulePath(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= kLongestPath) return std::nullopt;
    path.resize(std::min(path.size() * 2, kLongestPath));
  }
}

// The name of the file mapped at `address`, as the system gives it: on
// Windows in its device form ("\Device\HarddiskVolume2\...") as the file
// system names the file now; Wine gives the name the file was opened by, as
// "\??\Z:\...", which no drive's device matches. Nothing where the system
// gives none. A result that fills the buffer may have been cut short, so it
// is read again into a larger one.
std::optional<std::wstring> MappedFileName(const void* address) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = K32GetMappedFileNameW(GetCurrentProcess(), const_cast<void*>(address), name.data(),
                                               static_cast<DWORD>(name.size()));
    if (length == 0) return std::nullopt;
    if (length + 1 < name.size()) {
      name.resize(length);
      return name;
    }
    if (name.size() >= kLongestPath) return std::nullopt;
    name.resize(std::min(name.size() * 2, kLongestPath));
  }
}

// A drive path ("C:\..."), a UNC path or a path under "\\?\" or "\\.\":
// one that names the same file whatever the working folder and drive.
bool IsAbsolute(const std::wstring& path) {
  const auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  const wchar_t letter = static_cast<wchar_t>(path.empty() ? 0 : path[0] | 0x20);
  if (path.size() >= 3 && letter >= L'a' && letter <= L'z' && path[1] == L':' && slash(path[2])) return true;
  return path.size() >= 2 && slash(path[0]) && slash(path[1]);
}

// `path` with each short (8.3) name in it replaced by its long name, or
// `path` as it is where the system cannot say (a folder on the way that
// cannot be listed, a file system without short names).
std::wstring LongForm(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    // The length without the terminator where it fits, and the size it
    // needs, terminator included, where it does not.
    const DWORD length = GetLongPathNameW(path.c_str(), full.data(), static_cast<DWORD>(full.size()));
    if (length == 0) return path;
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // a folder on the way may be renamed in between: retry
  }
  return path;
}

// NtAreMappedFilesTheSame, of ntdll, which every process has loaded: whether
// the image mapped at its first argument and the view at its second are of
// one file, by the file itself, whatever names lead to it. 0 where they are.
using SameMappedFileProc = LONG(WINAPI*)(PVOID image, PVOID view);

}  // namespace

// A file's name may have come to lead to another file since the image was
// mapped (a folder renamed and another put in its place), so only what is
// mapped tells: the file is mapped as data, one page, for the system to
// compare the two mappings' files.
std::optional<FileIdentity> IdentityIfMappedAs(const std::wstring& path, HMODULE image) {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto sameFile = reinterpret_cast<SameMappedFileProc>(
      reinterpret_cast<void*>(ntdll != nullptr ? GetProcAddress(ntdll, "NtAreMappedFilesTheSame") : nullptr));
  if (sameFile == nullptr) return std::nullopt;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileIdentity> identity = IdentityOfHandle(file);
  bool same = false;
  if (identity) {
    if (const HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr)) {
      if (void* const view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 1)) {
        same = sameFile(static_cast<PVOID>(image), view) == 0;
        UnmapViewOfFile(view);
      }
      CloseHandle(section);
    }
  }
  CloseHandle(file);
  if (!same) return std::nullopt;
  return identity;
}

// The file is opened for its attributes only, so that no other opener is kept
// out.
std::optional<FileIdentity> IdentityOfFileW(const std::wstring& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileIdentity> identity = IdentityOfHandle(file);
  CloseHandle(file);
  return identity;
}

// The drive letters' devices are asked for one by one, as the system maps
// them now; the first name of each is the one in use.
std::optional<std::wstring> DrivePathOfDeviceName(const std::wstring& name) {
  const DWORD drives = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if ((drives & (DWORD{1} << i)) == 0) continue;
    const wchar_t drive[3] = {static_cast<wchar_t>(L'A' + i), L':', L'\0'};
    wchar_t device[MAX_PATH + 1] = {};
    if (QueryDosDeviceW(drive, device, MAX_PATH + 1) == 0) continue;
    const std::wstring_view target(device);
    if (target.empty() || name.size() <= target.size() || name.compare(0, target.size(), target) != 0 ||
        name[target.size()] != L'\\') {
      continue;
    }
    return std::wstring(drive) + name.substr(target.size());
  }
  return std::nullopt;
}

// The loader's own name for the module comes first: it is the name the host
// loaded it by. It counts only where it is absolute: a relative one (Wine
// records a module loaded as "\\?\unix\..." as "unix\...") would be read
// against a working folder that has nothing to do with the load.
std::optional<ModuleFile> FileOfModule(HMODULE module) {
  if (const std::optional<std::wstring> path = ModulePath(module); path && IsAbsolute(*path)) {
    std::wstring name = LongForm(*path);
    if (const std::optional<FileIdentity> identity = IdentityIfMappedAs(name, module)) {
      return ModuleFile{std::move(name), *identity};
    }
  }
  const std::optional<std::wstring> mapped = MappedFileName(module);
  const std::optional<std::wstring> drivePath = mapped ? DrivePathOfDeviceName(*mapped) : std::nullopt;
  if (drivePath) {
    std::wstring name = LongForm(*drivePath);
    if (const std::optional<FileIdentity> identity = IdentityIfMappedAs(name, module)) {
      return ModuleFile{std::move(name), *identity};
    }
  }
  return std::nullopt;
}

}  // namespace variant_shim
