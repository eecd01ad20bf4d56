/*
 * Guesses the bundle folder from the text of a path, then has CoreFoundation open that folder and
 * keeps the bundle only when its executable has the wanted file identity. The text step may
 * therefore guess wrong without harm to the result. The path as given is tried first, and realpath
 * runs only when that fails.
 */
#include "platform/apple/bundle_layout.h"

#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/owned.h"

namespace variant_shim {
namespace {

// The bundle folder above Contents/MacOS/<file> in `executable`, or "".
std::string BundleFolderOf(const std::string& executable) {
  const std::size_t fileSlash = executable.rfind('/');
  if (fileSlash == std::string::npos || fileSlash == 0) return std::string();
  const std::string macos = "/Contents/MacOS";
  // The length test comes first because the subtraction would wrap on a shorter prefix. In "/P/A
  // (SC).vst/Contents/MacOS/A" the last slash is at 28; less 15 that leaves 13, the length of
  // "/P/A (SC).vst".
  if (fileSlash < macos.size() || executable.compare(fileSlash - macos.size(), macos.size(), macos) != 0) {
    return std::string();
  }
  const std::size_t folderEnd = fileSlash - macos.size();
  if (folderEnd == 0) return std::string();
  return executable.substr(0, folderEnd);
}

// The bundle at `folder`, owned by the caller, where its executable is the
// file `file`; null otherwise.
CFBundleRef BundleAt(const std::string& folder, const FileIdentity& file) {
  if (folder.empty()) return nullptr;
  const Owned<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(folder.data()), static_cast<CFIndex>(folder.size()), true));
  if (url.get() == nullptr) return nullptr;
  Owned<CFBundleRef> bundle(CFBundleCreate(kCFAllocatorDefault, url.get()));
  if (bundle.get() == nullptr || !BundleExecutableIs(bundle.get(), file)) return nullptr;
  return bundle.release();
}

}  // namespace

bool BundleExecutableIs(CFBundleRef bundle, const FileIdentity& file) {
  const Owned<CFURLRef> url(CFBundleCopyExecutableURL(bundle));
  if (url.get() == nullptr) return false;
  UInt8 path[PATH_MAX];
  // A path that does not fit the buffer counts as no match.
  if (!CFURLGetFileSystemRepresentation(url.get(), true, path, sizeof path)) return false;
  const std::optional<FileIdentity> identity = IdentityOfFile(reinterpret_cast<const char*>(path));
  return identity && *identity == file;
}

CFBundleRef CreateBundleHoldingFile(const std::string& name, const FileIdentity& file) {
  if (CFBundleRef bundle = BundleAt(BundleFolderOf(name), file)) return bundle;
  // Given a null buffer, realpath allocates its result with malloc, hence std::free.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(name.c_str(), nullptr), &std::free);
  if (!resolved) return nullptr;
  return BundleAt(BundleFolderOf(resolved.get()), file);
}

}  // namespace variant_shim
