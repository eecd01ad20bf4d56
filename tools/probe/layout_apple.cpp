// CoreFoundation's bundle model: what CFBundle itself reads from a bundle is
// what the shim, which runs on CoreFoundation, will find.

#include <CoreFoundation/CoreFoundation.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "tools/probe/layout.h"

namespace variant_shim::probe {
namespace {

// Owns one CoreFoundation reference.
template <typename T>
class Owned {
 public:
  explicit Owned(T ref) : ref_(ref) {}
  ~Owned() {
    if (ref_ != nullptr) CFRelease(ref_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T get() const { return ref_; }

 private:
  T ref_;
};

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

std::optional<std::string> BundleExecutable(const std::string& folder) {
  const Owned<CFBundleRef> bundle = BundleAt(folder);
  if (bundle.get() == nullptr) return std::nullopt;
  const Owned<CFURLRef> executable(CFBundleCopyExecutableURL(bundle.get()));
  UInt8 path[PATH_MAX];
  if (executable.get() == nullptr || !CFURLGetFileSystemRepresentation(executable.get(), true, path, sizeof path)) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(path));
}

// As the shim finds the bundle that holds its code (own_bundle_apple.cpp):
// the folder above Contents/MacOS/ in the name the binary was loaded by, else
// in the path with links followed, where that bundle's executable is the very
// file.
std::optional<std::string> BundleOfBinary(const std::string& binary) {
  for (const bool followLinks : {false, true}) {
    std::string path = AbsolutePath(binary);
    if (followLinks) {
      char* resolved = ::realpath(binary.c_str(), nullptr);
      if (resolved == nullptr) break;
      path = resolved;
      std::free(resolved);
    }
    const std::filesystem::path executableFolder = std::filesystem::path(path).parent_path();
    const std::filesystem::path contents = executableFolder.parent_path();
    if (executableFolder.filename() != "MacOS" || contents.filename() != "Contents" || !contents.has_parent_path()) {
      continue;
    }
    const std::string folder = contents.parent_path().string();
    const std::optional<std::string> executable = BundleExecutable(folder);
    std::error_code error;
    if (executable && std::filesystem::equivalent(*executable, binary, error)) return folder;
  }
  return std::nullopt;
}

}  // namespace variant_shim::probe
