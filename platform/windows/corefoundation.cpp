// Our own stand-in for the CoreFoundation operations that the lookup calls,
// for Windows, and the two own-bundle calls. A bundle is a DLL file there:
//
//   - found by identifier among the modules loaded in this process, the one
//     that holds this code first, where the StringFileInfo of the module's
//     version resource declares the identifier as "BundleIdentifier";
//   - its URL is the DLL's own path, which the lookup gets as UTF-8;
//   - created from the path of an existing file, and loaded with
//     LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), so that
//     the DLLs it needs are found beside it first.
//
// Paths are UTF-16 inside and UTF-8 outside; a conversion either way fails
// on input that is not valid in its encoding, instead of guessing.
//
// Every function may be called from any thread. None throws: a failure of any
// kind, std::bad_alloc included, gives the function's null result. Nothing
// here runs at load time, and no global has a constructor or a destructor.

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/corefoundation.h"
#include "platform/corefoundation_objects.h"
#include "platform/file_identity.h"
#include "platform/own_bundle.h"
#include "platform/windows/text.h"
#include "platform/windows_latin1.h"

using variant_shim::FileIdentity;

struct VariantShimCFString : variant_shim::StringRecord {
  std::wstring text;  // compared with version resource strings
};

struct VariantShimCFURL : variant_shim::URLRecord<std::wstring> {};

// The path is the DLL's; the handle is never freed.
struct VariantShimCFBundle : variant_shim::BundleRecord<VariantShimCFBundle, std::wstring, FileIdentity, HMODULE> {};

extern "C" const CFAllocatorRef kCFAllocatorDefault = nullptr;

namespace {

SRWLOCK gBundlesLock = SRWLOCK_INIT;

struct BundlesLock {
  static void lock() { AcquireSRWLockExclusive(&gBundlesLock); }
  static void unlock() { ReleaseSRWLockExclusive(&gBundlesLock); }
};

variant_shim::KnownBundles<VariantShimCFBundle, BundlesLock> gBundles;

// The identity of an existing file that is not a folder, or nothing. The file
// is opened for its attributes only, so that no other opener is kept out.
std::optional<FileIdentity> IdentityOfFileW(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                  (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// The full path of a loaded module, or nothing. GetModuleFileNameW truncates
// without failing when the buffer is too small, so a result that fills the
// buffer is taken as truncated and read again into a larger one.
std::optional<std::wstring> ModulePath(HMODULE module) {
  constexpr std::size_t kLongestPath = 32768;  // UTF-16 units, the system's own limit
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

// The module that holds `code`, without a reference of its own.
HMODULE ModuleHolding(const void* code) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(code), &module)) {
    return nullptr;
  }
  return module;
}

// Reads the tree of a version resource, VS_VERSIONINFO: each node is
//   WORD length, WORD valueLength, WORD type, WCHAR key[] (zero-terminated),
//   padding to 32 bits, the value, padding, the children,
// and `length` covers all of it. Every read stays within the resource.
class VersionResource {
 public:
  VersionResource(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  // The value of the string `name` in any string table of the StringFileInfo.
  std::optional<std::wstring> String(std::wstring_view name) const {
    Node root;
    if (!Read(0, size_, root) || root.key != L"VS_VERSION_INFO") return std::nullopt;
    for (std::size_t info = root.children; info < root.end; info = Next(info)) {
      Node fileInfo;
      if (!Read(info, root.end, fileInfo)) break;
      if (fileInfo.key != L"StringFileInfo") continue;
      for (std::size_t table = fileInfo.children; table < fileInfo.end; table = Next(table)) {
        Node strings;
        if (!Read(table, fileInfo.end, strings)) break;
        for (std::size_t entry = strings.children; entry < strings.end; entry = Next(entry)) {
          Node value;
          if (!Read(entry, strings.end, value)) break;
          if (value.key == name) return TextAt(value.value, value.end);
        }
      }
    }
    return std::nullopt;
  }

 private:
  struct Node {
    std::size_t end = 0;  // one past the node's last byte
    std::wstring key;
    std::size_t value = 0;     // where the value begins
    std::size_t children = 0;  // where the first child begins
  };

  static std::size_t Align(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

  unsigned Word(std::size_t offset) const { return data_[offset] | (data_[offset + 1] << 8); }

  // The node at `at`, which must end by `limit`.
  bool Read(std::size_t at, std::size_t limit, Node& node) const {
    if (at + 6 > limit) return false;
    const std::size_t length = Word(at);
    const std::size_t valueLength = Word(at + 2);
    const bool text = Word(at + 4) == 1;
    if (length < 6 || length > limit - at) return false;
    node.end = at + length;
    node.key.clear();
    std::size_t offset = at + 6;
    for (;; offset += 2) {
      if (offset + 2 > node.end) return false;
      const unsigned unit = Word(offset);
      if (unit == 0) break;
      node.key.push_back(static_cast<wchar_t>(unit));
    }
    node.value = std::min(Align(offset + 2), node.end);
    const std::size_t valueBytes = text ? valueLength * 2 : valueLength;
    node.children = std::min(Align(node.value + valueBytes), node.end);
    return true;
  }

  // The node after the one at `at`; past any limit where it cannot be read.
  std::size_t Next(std::size_t at) const {
    if (at + 2 > size_) return size_;
    const std::size_t length = Word(at);
    return length == 0 ? size_ : Align(at + length);
  }

  // Text from `at` to its zero or to `end`, whichever comes first. Compilers
  // disagree on whether a string's value length counts its terminator, or
  // counts bytes or characters, so it is not relied on.
  std::wstring TextAt(std::size_t at, std::size_t end) const {
    std::wstring text;
    for (std::size_t offset = at; offset + 2 <= end; offset += 2) {
      const unsigned unit = Word(offset);
      if (unit == 0) break;
      text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
  }

  const unsigned char* data_;
  std::size_t size_;
};

// The "BundleIdentifier" of a loaded module's version resource, or nothing.
// The caller holds a reference to the module, so its image stays mapped.
std::optional<std::wstring> ModuleIdentifier(HMODULE module) {
  constexpr WORD kVersionInfoId = 1;   // VS_VERSION_INFO
  constexpr WORD kVersionType = 16;    // RT_VERSION
  const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(kVersionInfoId), MAKEINTRESOURCEW(kVersionType));
  if (resource == nullptr) return std::nullopt;
  const DWORD size = SizeofResource(module, resource);
  const HGLOBAL loaded = LoadResource(module, resource);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr || size == 0) return std::nullopt;
  return VersionResource(static_cast<const unsigned char*>(data), size).String(L"BundleIdentifier");
}

// The modules loaded in this process, the one that holds this code first:
// where two installs of one shim are loaded, each finds its own DLL.
std::optional<std::vector<HMODULE>> LoadedModules() {
  std::vector<HMODULE> modules(256);
  for (;;) {
    const DWORD capacity = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    DWORD needed = 0;
    if (!K32EnumProcessModules(GetCurrentProcess(), modules.data(), capacity, &needed)) return std::nullopt;
    if (needed <= capacity) {
      modules.resize(needed / sizeof(HMODULE));
      break;
    }
    modules.resize(needed / sizeof(HMODULE) + 16);  // more were loaded meanwhile
  }
  if (const HMODULE own = ModuleHolding(reinterpret_cast<const void*>(&LoadedModules))) {
    std::stable_partition(modules.begin(), modules.end(), [own](HMODULE module) { return module == own; });
  }
  return modules;
}

// The bundle of the file at `path`, with one more reference for the caller.
VariantShimCFBundle* CreateBundle(const std::wstring& path) {
  const std::optional<FileIdentity> identity = IdentityOfFileW(path);
  if (!identity) return nullptr;
  return gBundles.Create(path, *identity);
}

// Loads `path` so that a failure is silent: without this thread's error mode
// set so, Windows may ask the user about a missing DLL in a dialog box, and
// the host would wait on it. The thread's own mode is put back afterwards;
// the process-wide mode, which is the host's, is left alone.
HMODULE LoadQuietly(const std::wstring& path) {
  constexpr DWORD kQuiet = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
  DWORD previous = 0;
  if (!SetThreadErrorMode(GetThreadErrorMode() | kQuiet, &previous)) return nullptr;
  const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  SetThreadErrorMode(previous, nullptr);
  return module;
}

}  // namespace

extern "C" {

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
  if (cStr == nullptr || encoding != kCFStringEncodingWindowsLatin1) return nullptr;
  try {
    auto* string = new VariantShimCFString;
    for (const char* p = cStr; *p != '\0'; ++p) {
      // Every character of the code page lies in the Basic Multilingual Plane.
      const char32_t code = variant_shim::WindowsLatin1Character(static_cast<unsigned char>(*p));
      if (code == 0) {
        delete string;
        return nullptr;
      }
      string->text.push_back(static_cast<wchar_t>(code));
    }
    std::optional<std::string> utf8 = variant_shim::Utf16ToUtf8(string->text);
    if (!utf8) {
      delete string;
      return nullptr;
    }
    string->utf8 = std::move(*utf8);
    return string;
  } catch (...) {
    return nullptr;
  }
}

CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID) {
  if (bundleID == nullptr) return nullptr;
  try {
    const std::optional<std::vector<HMODULE>> modules = LoadedModules();
    if (!modules) return nullptr;
    for (const HMODULE listed : *modules) {
      // A reference of our own keeps the module mapped while its resource is
      // read, should another thread unload it meanwhile.
      HMODULE module = nullptr;
      if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(listed), &module)) {
        continue;
      }
      std::optional<std::wstring> path;
      try {
        if (ModuleIdentifier(module) == bundleID->text) path = ModulePath(module);
      } catch (...) {
        FreeLibrary(module);
        throw;
      }
      FreeLibrary(module);
      if (!path) continue;
      const std::optional<FileIdentity> identity = IdentityOfFileW(*path);
      if (!identity) continue;
      return gBundles.FoundByIdentifier(std::move(*path), *identity);
    }
  } catch (...) {
  }
  return nullptr;
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle) {
  if (bundle == nullptr) return nullptr;
  try {
    auto* url = new VariantShimCFURL;
    url->path = bundle->path;
    return url;
  } catch (...) {
    return nullptr;
  }
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex maxBufLen) {
  if (buffer == nullptr || maxBufLen <= 0) return false;
  buffer[0] = 0;
  if (url == nullptr) return false;
  try {
    const std::optional<std::string> utf8 = variant_shim::Utf16ToUtf8(url->path);
    if (!utf8 || utf8->size() >= static_cast<std::size_t>(maxBufLen)) return false;
    std::memcpy(buffer, utf8->c_str(), utf8->size() + 1);
    return true;
  } catch (...) {
    return false;
  }
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex bufLen, Boolean) {
  if (buffer == nullptr || bufLen <= 0) return nullptr;
  const auto length = static_cast<std::size_t>(bufLen);
  if (std::memchr(buffer, 0, length) != nullptr) return nullptr;
  try {
    const std::optional<std::wstring> path =
        variant_shim::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(buffer), length));
    if (!path) return nullptr;
    std::optional<std::wstring> absolute = variant_shim::FullPath(*path);
    if (!absolute) return nullptr;
    auto* url = new VariantShimCFURL;
    url->path = std::move(*absolute);
    return url;
  } catch (...) {
    return nullptr;
  }
}

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
  if (bundleURL == nullptr) return nullptr;
  try {
    return CreateBundle(bundleURL->path);
  } catch (...) {
    return nullptr;
  }
}

void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName) {
  if (bundle == nullptr || functionName == nullptr) return nullptr;
  try {
    return gBundles.FunctionPointer(bundle, LoadQuietly, [&](HMODULE module) -> void* {
      // A forwarded export resolves into another DLL; only the module's own
      // export counts.
      void* symbol = reinterpret_cast<void*>(GetProcAddress(module, functionName->utf8.c_str()));
      return symbol != nullptr && ModuleHolding(symbol) == module ? symbol : nullptr;
    });
  } catch (...) {
    return nullptr;
  }
}

void CFRelease(CFTypeRef cf) {
  variant_shim::ReleaseObject<VariantShimCFString, VariantShimCFURL>(cf, gBundles);
}

}  // extern "C"

std::optional<FileIdentity> variant_shim::IdentityOfFile(const char* utf8Path) {
  const std::optional<std::wstring> path = Utf8ToUtf16(utf8Path);
  if (!path) return std::nullopt;
  return IdentityOfFileW(*path);
}

bool variant_shim::BundleHoldsCode(CFBundleRef bundle, const void* code) {
  if (bundle == nullptr || code == nullptr) return false;
  try {
    const HMODULE module = ModuleHolding(code);
    if (module == nullptr) return false;
    const std::optional<std::wstring> path = ModulePath(module);
    if (!path) return false;
    const std::optional<FileIdentity> identity = IdentityOfFileW(*path);
    return identity && *identity == bundle->identity;
  } catch (...) {
    return false;
  }
}

CFBundleRef variant_shim::CreateBundleHoldingCode(const void* code) {
  if (code == nullptr) return nullptr;
  try {
    const HMODULE module = ModuleHolding(code);
    if (module == nullptr) return nullptr;
    const std::optional<std::wstring> path = ModulePath(module);
    return path ? CreateBundle(*path) : nullptr;
  } catch (...) {
    return nullptr;
  }
}
