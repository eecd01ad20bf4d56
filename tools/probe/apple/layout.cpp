// CoreFoundation's bundle model: what CFBundle itself reads from a bundle is
// what the shim, which runs on CoreFoundation, will find.

#include <CoreFoundation/CoreFoundation.h>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "platform/apple/bundle_layout.h"
#include "platform/owned.h"
#include "tools/probe/layout.h"
#include "tools/probe/posix/folder_bundles.h"

namespace variant_shim::probe {
namespace {

// The name dyld records for an image loaded by the name `binary`, which the
// shim's own-bundle calls look for its bundle by: from macOS 12 (Darwin 21)
// on, the path the kernel gives for the opened file, links resolved, as dyld
// itself asks for it (fcntl F_GETPATH); before, the name as given.
std::string NameDyldRecords(const std::string& binary) {
  struct utsname system {};
  if (::uname(&system) != 0 || std::atoi(system.release) < 21) return AbsolutePath(binary);
  const int fd = ::open(binary.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return AbsolutePath(binary);
  char path[PATH_MAX];
  const bool resolved = ::fcntl(fd, F_GETPATH, path) != -1;
  ::close(fd);
  return resolved ? std::string(path) : AbsolutePath(binary);
}

Owned<CFBundleRef> BundleAt(const std::string& folder) {
  Owned<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(folder.data()), static_cast<CFIndex>(folder.size()), true));
  return Owned<CFBundleRef>(url.get() == nullptr ? nullptr : CFBundleCreate(kCFAllocatorDefault, url.get()));
}

}  // namespace

std::string ExecutableFolder() { return "MacOS"; }

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return (std::filesystem::path(cwd) / path).lexically_normal().string();
}

// CoreFoundation gives the executable's URL only where the file is there.
// Where it is not, the path it would have is made from the name that
// CoreFoundation looks for: CFBundleExecutable, else the old NSExecutable;
// where that value is no string or empty, the folder's name without its
// extension.
std::optional<std::string> BundleExecutable(const std::string& folder) {
  const Owned<CFBundleRef> bundle = BundleAt(folder);
  if (bundle.get() == nullptr) return std::nullopt;
  const Owned<CFURLRef> executable(CFBundleCopyExecutableURL(bundle.get()));
  char path[PATH_MAX];
  if (executable.get() != nullptr) {
    if (!CFURLGetFileSystemRepresentation(executable.get(), true, reinterpret_cast<UInt8*>(path), sizeof path)) {
      return std::nullopt;
    }
    return std::string(path);
  }
  std::string name = std::filesystem::path(folder).stem().string();
  const CFDictionaryRef info = CFBundleGetInfoDictionary(bundle.get());  // owned by the bundle
  CFTypeRef value = info == nullptr ? nullptr : CFDictionaryGetValue(info, kCFBundleExecutableKey);
  if (value == nullptr && info != nullptr) value = CFDictionaryGetValue(info, CFSTR("NSExecutable"));
  if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID() &&
      CFStringGetLength(static_cast<CFStringRef>(value)) > 0) {
    if (!CFStringGetFileSystemRepresentation(static_cast<CFStringRef>(value), path, sizeof path)) return std::nullopt;
    name = path;
  }
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
  return folder + "/Contents/" + ExecutableFolder() + "/" + name;
}

// CoreFoundation reads every form of property list.
std::optional<std::string> MainBundleExecutable(const std::string& folder, std::string&) {
  return BundleExecutable(folder);
}

bool BundleExists(const std::string& path) { return IsFolder(path); }

bool IsPluginFile(const std::string&) { return false; }

// The shim's own rule (platform/apple/bundle_layout.h): the bundle whose
// executable is that very file, by the name dyld records first, then links
// followed.
std::optional<std::string> BundleOfBinary(const std::string& binary) {
  const std::optional<FileIdentity> file = IdentityOfFile(binary.c_str());
  if (!file) return std::nullopt;
  const Owned<CFBundleRef> bundle(CreateBundleHoldingFile(NameDyldRecords(binary), *file));
  const Owned<CFURLRef> url(bundle.get() == nullptr ? nullptr : CFBundleCopyBundleURL(bundle.get()));
  UInt8 path[PATH_MAX];
  if (url.get() == nullptr || !CFURLGetFileSystemRepresentation(url.get(), true, path, sizeof path)) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(path));
}

std::optional<std::string> WhyFolderIsNoBundle(const std::string& folder) { return WhyNoFolderBundle(folder); }

// A bundle whose executable folder is MacOS is this system's own.
std::optional<std::string> WhyBundleIsForeign(const std::string&) { return std::nullopt; }

std::optional<std::string> BundleFolderAround(const std::string& binary) { return FolderBundleAround(binary); }

// Every bundle that the layer finds is a folder.
std::string BundleNoun(const std::string&) { return "folder"; }

std::string BundleSuffix(const std::string&) { return ".vst"; }

std::string BundlePlace() { return "NAME.vst/Contents/MacOS/"; }

std::string FolderSeparators() { return "/"; }

}  // namespace variant_shim::probe
