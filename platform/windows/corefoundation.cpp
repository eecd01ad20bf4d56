// Our own stand-in for the CoreFoundation operations that the lookup calls,
// for Windows. A bundle is a DLL file there (bundle_records.h):
//
//   - found by identifier among the modules loaded in this process;
//   - its URL is the DLL's own path, which the lookup gets as UTF-8;
//   - created from the path of an existing file, and loaded with
//     LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), so that
//     the DLLs it needs are found beside it first.
//
// Paths are UTF-16 inside and UTF-8 outside, converted strictly (text.h).
// No global has a constructor or a destructor.

#include <windows.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/corefoundation.h"
#include "platform/corefoundation_objects.h"
#include "platform/file_identity.h"
#include "platform/keep_loaded.h"
#include "platform/windows/bundle_records.h"
#include "platform/windows/module_file.h"
#include "platform/windows/modules.h"
#include "platform/windows/text.h"
#include "platform/windows/version_resource.h"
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

// The bundle of the loaded module `listed`, without a reference for the
// caller, where its version resource declares `identifier` and its file is
// found; null otherwise, and for a null module.
CFBundleRef BundleOfModuleDeclaring(HMODULE listed, const std::wstring& identifier) {
  // A reference of our own keeps the module mapped while its resource is
  // read, should another thread unload it meanwhile.
  HMODULE module = nullptr;
  if (listed == nullptr ||
      !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(listed), &module)) {
    return nullptr;
  }
  std::optional<variant_shim::ModuleFile> file;
  try {
    if (variant_shim::ModuleIdentifier(module) == identifier) file = variant_shim::FileOfModule(module);
  } catch (...) {
    FreeLibrary(module);
    throw;
  }
  FreeLibrary(module);
  if (!file) return nullptr;
  return gBundles.FoundByIdentifier(std::move(file->path), file->identity);
}

}  // namespace

extern "C" {

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
  if (cStr == nullptr || encoding != kCFStringEncodingWindowsLatin1) return nullptr;
  try {
    std::wstring text;
    for (const char* p = cStr; *p != '\0'; ++p) {
      // Every character of the code page lies in the Basic Multilingual Plane.
      const char32_t code = variant_shim::WindowsLatin1Character(static_cast<unsigned char>(*p));
      if (code == 0) return nullptr;
      text.push_back(static_cast<wchar_t>(code));
    }
    std::optional<std::string> utf8 = variant_shim::Utf16ToUtf8(text);
    if (!utf8) return nullptr;
    auto string = std::make_unique<VariantShimCFString>();
    string->text = std::move(text);
    string->utf8 = std::move(*utf8);
    return string.release();
  } catch (...) {
    return nullptr;
  }
}

CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID) {
  if (bundleID == nullptr) return nullptr;
  try {
    return variant_shim::FirstModuleAnswering(
        [&](HMODULE listed) { return BundleOfModuleDeclaring(listed, bundleID->text); });
  } catch (...) {
    return nullptr;
  }
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle) {
  if (bundle == nullptr) return nullptr;
  try {
    auto url = std::make_unique<VariantShimCFURL>();
    url->path = bundle->path;
    return url.release();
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
    auto url = std::make_unique<VariantShimCFURL>();
    url->path = std::move(*absolute);
    return url.release();
  } catch (...) {
    return nullptr;
  }
}

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
  if (bundleURL == nullptr) return nullptr;
  try {
    return variant_shim::CreateBundleOfFile(bundleURL->path);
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
      return symbol != nullptr && variant_shim::ModuleHolding(symbol) == module ? symbol : nullptr;
    });
  } catch (...) {
    return nullptr;
  }
}

void CFRelease(CFTypeRef cf) { variant_shim::ReleaseObject<VariantShimCFString, VariantShimCFURL>(cf, gBundles); }

}  // extern "C"

CFBundleRef variant_shim::CreateBundleOfFile(const std::wstring& path) {
  const std::optional<FileIdentity> identity = IdentityOfFileW(path);
  if (!identity) return nullptr;
  return gBundles.Create(path, *identity);
}

CFBundleRef variant_shim::CreateBundleOfFile(const ModuleFile& file) {
  return gBundles.Create(file.path, file.identity);
}

const std::wstring& variant_shim::PathOfBundle(CFBundleRef bundle) { return bundle->path; }

variant_shim::FileIdentity variant_shim::IdentityOfBundle(CFBundleRef bundle) { return bundle->identity; }

// Nothing to do: the entry lies in a module that CFBundleGetFunctionPointerForName
// loaded with a reference of this layer's, which is never freed (not at the
// bundle's last release: corefoundation_objects.h), and no host shares this
// layer's records, so the host's FreeLibrary calls, one for each of its own
// loads, cannot unload it.
bool variant_shim::KeepCodeLoaded(const void* code) { return code != nullptr; }
