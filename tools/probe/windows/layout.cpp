// The Windows layer's bundle model (platform/windows/bundle_records.h),
// which the shim itself runs: a bundle is one DLL file, and its path is the
// DLL's full path, made so by the same calls the shim makes
// (CFURLCreateFromFileSystemRepresentation, CFBundleCreate,
// CFURLGetFileSystemRepresentation).

#include <string_view>

#include "platform/corefoundation.h"
#include "platform/owned.h"
#include "platform/windows/text.h"
#include "tools/probe/layout.h"

namespace variant_shim::probe {
namespace {

// The bundle at `path`, as the shim opens its main DLL: null where no file
// that is not a folder lies there.
Owned<CFBundleRef> BundleAt(const std::string& path) {
  const Owned<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()), false));
  return Owned<CFBundleRef>(url.get() == nullptr ? nullptr : CFBundleCreate(kCFAllocatorDefault, url.get()));
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
  const std::optional<std::wstring> wide = Utf8ToUtf16(path);
  const std::optional<std::wstring> full = wide ? FullPath(*wide) : std::nullopt;
  const std::optional<std::string> utf8 = full ? Utf16ToUtf8(*full) : std::nullopt;
  return utf8.value_or(path);
}

// The shim loads the main DLL at the path it derived, made absolute.
std::optional<std::string> BundleExecutable(const std::string& folder) { return AbsolutePath(folder); }

// A DLL has no Info.plist.
std::optional<std::string> MainBundleExecutable(const std::string& folder, std::string&) {
  return BundleExecutable(folder);
}

// The shim's own bundle is the module that holds its code: the DLL loaded
// by the name `binary`, under its full path.
std::optional<std::string> BundleOfBinary(const std::string& binary) {
  const Owned<CFBundleRef> bundle = BundleAt(binary);
  const Owned<CFURLRef> url(bundle.get() == nullptr ? nullptr : CFBundleCopyBundleURL(bundle.get()));
  // The longest path Windows takes, 32767 UTF-16 units, as UTF-8.
  std::string path(3 * 32768, '\0');
  if (url.get() == nullptr || !CFURLGetFileSystemRepresentation(url.get(), true, reinterpret_cast<UInt8*>(path.data()),
                                                                static_cast<CFIndex>(path.size()))) {
    return std::nullopt;
  }
  path.resize(std::string_view(path.c_str()).size());
  return path;
}

bool BundleExists(const std::string& path) { return BundleAt(path).get() != nullptr; }

std::optional<std::string> WhyFolderIsNoBundle(const std::string&) {
  return std::string(
      "It is a folder, not a plug-in: on Windows a VST 2 plug-in, and each of its variant shims, is "
      "one DLL file (NAME.dll).");
}

std::optional<std::string> BundleFolderAround(const std::string&) { return std::nullopt; }

std::optional<std::string> WhyBundleIsForeign(const std::string&) { return std::nullopt; }

// The name as Windows compares it: without regard to case.
bool IsPluginFile(const std::string& path) {
  const std::string suffix = BundleSuffix(path);
  if (path.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const char c = path[path.size() - suffix.size() + i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != suffix[i]) return false;
  }
  return true;
}

std::string BundleNoun(const std::string&) { return "file"; }

std::string BundleSuffix(const std::string&) { return ".dll"; }

std::string BundlePlace() { return "NAME.dll"; }

std::string FolderSeparators() { return "\\/"; }

}  // namespace variant_shim::probe
