// Our own stand-in for the CoreFoundation operations that the lookup calls,
// for Linux, where CoreFoundation does not exist. Same names, same C types,
// same results, on the two Linux layouts of bundle_layout.h: a bundle
// folder, as Linux VST 3 bundles are laid out, and a bundle that is one file
// <Name>.so.
//
// Each function keeps corefoundation.h's rule of no exception by running its
// body in NullOnFailure (null_on_failure.h). No global has a constructor; one
// function runs when the shim is unloaded, and frees the bundle records (see
// FreeBundleRecords).

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/bundle_layout.h"
#include "platform/linux/bundle_records.h"
#include "platform/corefoundation.h"
#include "platform/corefoundation_objects.h"
#include "platform/keep_loaded.h"
#include "platform/linux/file_bundles.h"
#include "platform/linux/info_plist.h"
#include "platform/linux/loaded_object.h"
#include "platform/linux/mapped_file.h"
#include "platform/linux/null_on_failure.h"
#include "platform/lookup_in_progress.h"
#include "platform/windows_latin1.h"

using variant_shim::AppendUtf8;
using variant_shim::BundleLocation;
using variant_shim::ExecutableAt;
using variant_shim::FileIdentity;
using variant_shim::FolderRule;
using variant_shim::LoadedBundleFolders;
using variant_shim::NormalisePath;
using variant_shim::ReadInfoPlistString;

struct VariantShimCFString : variant_shim::StringRecord {};

struct VariantShimCFURL : variant_shim::URLRecord<std::string> {};  // normalised, no trailing "/" but for the root

// The path is the bundle's folder or, in the file layout, its file; its
// identity is that folder's or file's. A folder and a file are never one and
// the same, so a file bundle and a folder bundle of one product are two
// bundles, whatever their names.
struct VariantShimCFBundle
    : variant_shim::BundleRecord<VariantShimCFBundle, BundleLocation, variant_shim::FileIdentity, void*> {};

extern "C" const CFAllocatorRef kCFAllocatorDefault = nullptr;

namespace {

pthread_mutex_t gBundlesLock = PTHREAD_MUTEX_INITIALIZER;

struct BundlesLock {
  static void lock() { pthread_mutex_lock(&gBundlesLock); }
  static void unlock() { pthread_mutex_unlock(&gBundlesLock); }
};

variant_shim::KnownBundles<VariantShimCFBundle, BundlesLock> gBundles;

std::optional<std::string> DecodeWindowsLatin1(const char* bytes) {
  std::string utf8;
  for (const char* p = bytes; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    const char32_t code = variant_shim::WindowsLatin1Character(byte);
    if (code == 0) return std::nullopt;
    AppendUtf8(utf8, code);
  }
  return utf8;
}

// Held by a lookup from start to end (LookupInProgress): the bundles lock is
// held only inside each call, and the lookup keeps records between calls.
pthread_mutex_t gLookupLock = PTHREAD_MUTEX_INITIALIZER;

// Runs when the shim is unloaded (and at exit): the records of the bundles
// still known, the shim's own and the main bundle the lookup keeps, would
// otherwise be lost with the globals that point to them, at every unload of a
// host's load, call and unload cycle. The loader's handles stay open: the main
// plug-in's code stays loaded for whatever the host still holds of it. A
// destructor, not a constructor: nothing of ours runs at load time.
//
// Where a lookup is running, at exit, the records stay to the process's end:
// another thread's lookup goes on using them, and where this very thread is
// inside one (a main plug-in whose initialiser calls exit()), it holds the
// lookup's lock and the bundles lock already, so waiting for either would
// never end. Hence a try, never a wait.
[[gnu::destructor]] void FreeBundleRecords() {
  if (pthread_mutex_trylock(&gLookupLock) != 0) return;
  gBundles.FreeAll();
  pthread_mutex_unlock(&gLookupLock);
}

// A loaded object that carries the identifier note is a file bundle, found
// by its note (file_bundles.h), and lies in no folder: a lookup of folder
// bundles leaves it out.
bool CarriesNoIdentifierNote(const struct dl_phdr_info& info, const void*) {
  return !variant_shim::LoadedIdentifierNote(info);
}

bool BelongsTo(void* symbol, void* handle) {
  const std::optional<variant_shim::LoadedObject> object = variant_shim::ObjectHolding(symbol);
  struct link_map* map = nullptr;
  return object && ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && object->map == map;
}

}  // namespace

std::optional<std::string> variant_shim::ExecutableOfBundle(CFBundleRef bundle, UnreadableInfoPlist unreadable) {
  return ExecutableAt(bundle->path, unreadable);
}

CFBundleRef variant_shim::CreateBundleAtPath(const std::string& path) {
  bool isFile = false;
  const std::optional<FileIdentity> identity = variant_shim::BundleIdentityAt(path, isFile);
  if (!identity) return nullptr;
  return gBundles.Create(BundleLocation{path, isFile}, *identity);
}

variant_shim::LookupInProgress::LookupInProgress() noexcept {
  pthread_mutex_lock(&gLookupLock);
  variant_shim::BeginMappedFileMemo();
}
variant_shim::LookupInProgress::~LookupInProgress() {
  variant_shim::EndMappedFileMemo();
  pthread_mutex_unlock(&gLookupLock);
}

extern "C" {

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
  if (cStr == nullptr || encoding != kCFStringEncodingWindowsLatin1) return nullptr;
  return variant_shim::NullOnFailure([&]() -> CFStringRef {
    std::optional<std::string> utf8 = DecodeWindowsLatin1(cStr);
    if (!utf8) return nullptr;
    auto string = std::make_unique<VariantShimCFString>();
    string->utf8 = std::move(*utf8);
    return string.release();
  });
}

CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID) {
  if (bundleID == nullptr) return nullptr;
  // A large frame: without the attribute, GCC keeps the body a function of
  // its own (null_on_failure.h).
  return variant_shim::NullOnFailure([&]() __attribute__((always_inline))->CFBundleRef {
    // A loaded object that carries the identifier note is a file bundle: its
    // note, not an Info.plist, declares it.
    if (std::optional<std::pair<std::string, FileIdentity>> file =
            variant_shim::LoadedFileBundleWithIdentifier(bundleID->utf8)) {
      return gBundles.FoundByIdentifier(BundleLocation{std::move(file->first), true}, file->second);
    }
    const std::optional<std::vector<std::string>> objects =
        variant_shim::LoadedObjectNames<CarriesNoIdentifierNote>(nullptr);
    if (!objects) return nullptr;
    for (const FolderRule rule : {FolderRule::kByName, FolderRule::kThroughLinks}) {
      for (std::string& folder : LoadedBundleFolders(*objects, rule)) {
        if (ReadInfoPlistString(variant_shim::InfoPlistOf(folder), "CFBundleIdentifier").value != bundleID->utf8) {
          continue;
        }
        bool isFile = false;
        const std::optional<FileIdentity> identity = variant_shim::BundleIdentityAt(folder, isFile);
        if (!identity || isFile) continue;
        return gBundles.FoundByIdentifier(BundleLocation{std::move(folder), false}, *identity);
      }
    }
    return nullptr;
  });
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle) {
  if (bundle == nullptr) return nullptr;
  return variant_shim::NullOnFailure([&]() -> CFURLRef {
    auto url = std::make_unique<VariantShimCFURL>();
    url->path = bundle->path.path;
    return url.release();
  });
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex maxBufLen) {
  if (buffer == nullptr || maxBufLen <= 0) return false;
  if (url == nullptr || url->path.size() >= static_cast<std::size_t>(maxBufLen)) {
    buffer[0] = 0;
    return false;
  }
  std::memcpy(buffer, url->path.c_str(), url->path.size() + 1);
  return true;
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex bufLen, Boolean) {
  if (buffer == nullptr || bufLen <= 0) return nullptr;
  const auto length = static_cast<std::size_t>(bufLen);
  if (std::memchr(buffer, 0, length) != nullptr) return nullptr;
  return variant_shim::NullOnFailure([&]() -> CFURLRef {
    std::optional<std::string> path = NormalisePath(std::string(reinterpret_cast<const char*>(buffer), length));
    if (!path) return nullptr;
    auto url = std::make_unique<VariantShimCFURL>();
    url->path = std::move(*path);
    return url.release();
  });
}

// A folder is a bundle of the bundle layout and a regular file one of the
// file layout, whatever the URL was made with: the lookup makes the main
// plug-in's location as a folder, for CoreFoundation's sake, and on Linux it
// is a file where the product ships in the file layout. CoreFoundation would
// take a file for no bundle; this layer departs from it there on purpose.
CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
  if (bundleURL == nullptr) return nullptr;
  return variant_shim::NullOnFailure(
      [&]() -> CFBundleRef { return variant_shim::CreateBundleAtPath(bundleURL->path); });
}

void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName) {
  if (bundle == nullptr || functionName == nullptr) return nullptr;
  return variant_shim::NullOnFailure([&]() -> void* {
    return gBundles.FunctionPointer(
        bundle,
        [](const BundleLocation& location) -> void* {
          // Only a regular file is handed to the loader: on a named pipe, its
          // open(2) would wait for a writer, and the first call with it. An
          // Info.plist that cannot be read names no file that may be loaded.
          std::optional<std::string> executable = ExecutableAt(location, variant_shim::UnreadableInfoPlist::kNamesNone);
          struct stat info {};
          if (!executable || ::stat(executable->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
          return variant_shim::OpenLibrary(executable->c_str(), RTLD_NOW | RTLD_LOCAL);
        },
        [&](void* handle) -> void* {
          // dlsym searches the object's dependencies too; only the object's
          // own export counts.
          void* symbol = ::dlsym(handle, functionName->utf8.c_str());
          return symbol != nullptr && BelongsTo(symbol, handle) ? symbol : nullptr;
        });
  });
}

void CFRelease(CFTypeRef cf) { variant_shim::ReleaseObject<VariantShimCFString, VariantShimCFURL>(cf, gBundles); }

}  // extern "C"

// Nothing to do: the entry lies in an object that CFBundleGetFunctionPointerForName
// loaded under a handle of this layer's, which is never closed (not at the
// bundle's last release, not by FreeBundleRecords: corefoundation_objects.h),
// and a host has no way to reach this layer's records, so no unload of the
// host's can take it away.
bool variant_shim::KeepCodeLoaded(const void* code) { return code != nullptr; }
