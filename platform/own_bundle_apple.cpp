// Where the running shim's code lies, on Apple (platform/own_bundle.h).
//
// The ground truth is the file that dyld mapped for the image holding the
// code, under the path it recorded for it (dladdr), identified by device and
// inode. A bundle holds that code when its executable, as CoreFoundation
// names it, is that very file.
//
//   <Name>.vst/Contents/MacOS/<CFBundleExecutable>

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/own_bundle.h"

namespace {

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
};

bool IdentityOf(const char* path, Identity& identity) {
  struct stat info {};
  if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  return true;
}

// The path dyld recorded for the image that holds `code`, and that file's
// identity; false where either cannot be had.
bool CodeFile(const void* code, std::string& path, Identity& identity) {
  Dl_info info{};
  if (::dladdr(code, &info) == 0 || info.dli_fname == nullptr) return false;
  path = info.dli_fname;
  return IdentityOf(path.c_str(), identity);
}

bool ExecutableIs(CFBundleRef bundle, const Identity& file) {
  CFURLRef url = CFBundleCopyExecutableURL(bundle);
  if (url == nullptr) return false;
  UInt8 path[PATH_MAX];
  const Boolean havePath = CFURLGetFileSystemRepresentation(url, true, path, sizeof path);
  CFRelease(url);
  Identity identity;
  return havePath && IdentityOf(reinterpret_cast<const char*>(path), identity) &&
         identity.device == file.device && identity.inode == file.inode;
}

// The bundle folder above Contents/MacOS/<file> in `executable`, or "".
std::string BundleFolderOf(const std::string& executable) {
  const std::size_t fileSlash = executable.rfind('/');
  if (fileSlash == std::string::npos || fileSlash == 0) return std::string();
  const std::string macos = "/Contents/MacOS";
  if (fileSlash < macos.size() || executable.compare(fileSlash - macos.size(), macos.size(), macos) != 0) {
    return std::string();
  }
  const std::size_t folderEnd = fileSlash - macos.size();
  if (folderEnd == 0) return std::string();
  return executable.substr(0, folderEnd);
}

// The bundle at `folder`, owned by the caller, where its executable is the
// file `file`; null otherwise.
CFBundleRef BundleAt(const std::string& folder, const Identity& file) {
  if (folder.empty()) return nullptr;
  CFURLRef url = CFURLCreateFromFileSystemRepresentation(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(folder.data()), static_cast<CFIndex>(folder.size()), true);
  if (url == nullptr) return nullptr;
  CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
  CFRelease(url);
  if (bundle == nullptr) return nullptr;
  if (ExecutableIs(bundle, file)) return bundle;
  CFRelease(bundle);
  return nullptr;
}

}  // namespace

bool variant_shim::BundleHoldsCode(CFBundleRef bundle, const void* code) {
  if (bundle == nullptr || code == nullptr) return false;
  try {
    std::string path;
    Identity file;
    return CodeFile(code, path, file) && ExecutableIs(bundle, file);
  } catch (...) {
    return false;
  }
}

CFBundleRef variant_shim::CreateBundleHoldingCode(const void* code) {
  if (code == nullptr) return nullptr;
  try {
    std::string path;
    Identity file;
    if (!CodeFile(code, path, file)) return nullptr;
    // First the bundle by the name dyld recorded, so that a folder reached
    // through a link keeps the link's name (and tag); then the one the file
    // system gives, links followed.
    if (CFBundleRef bundle = BundleAt(BundleFolderOf(path), file)) return bundle;
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return nullptr;
    return BundleAt(BundleFolderOf(resolved.get()), file);
  } catch (...) {
    return nullptr;
  }
}
