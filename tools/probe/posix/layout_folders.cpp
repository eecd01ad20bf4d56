// Bundles that are folders, NAME.vst/Contents/<ExecutableFolder()>/, as on
// Linux and Apple: what the two systems' layouts have in common. (Linux's
// file layout, where a bundle is one .so file, is linux/layout.cpp's.)

#include <filesystem>
#include <system_error>

#include "tools/probe/layout.h"

namespace variant_shim::probe {
namespace {

namespace fs = std::filesystem;

bool IsFolder(const std::string& path) {
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

bool IsFile(const std::string& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

}  // namespace

std::optional<std::string> WhyFolderIsNoBundle(const std::string& folder) {
  const std::string contents = folder + "/Contents/";
  if (IsFile(contents + "Info.plist") || IsFolder(contents + ExecutableFolder())) return std::nullopt;
  return "It is a folder but not a bundle: it has neither Contents/Info.plist nor Contents/" + ExecutableFolder() +
         "/, and it is not a plug-in binary.";
}

std::optional<std::string> BundleFolderAround(const std::string& binary) {
  const fs::path folder = fs::path(binary).parent_path();
  const fs::path contents = folder.parent_path();
  if (folder.filename() != ExecutableFolder() || contents.filename() != "Contents") return std::nullopt;
  const std::string bundle = contents.parent_path().string();
  if (!IsFolder(bundle) || WhyFolderIsNoBundle(bundle)) return std::nullopt;
  return AbsolutePath(bundle);
}

// A bundle that is one file is the Linux file layout's, a .so; a Mac bundle
// is never one.
std::string BundleNoun(const std::string& bundle) { return IsFile(bundle) ? "file" : "folder"; }

std::string BundleSuffix(const std::string& bundle) { return IsFile(bundle) ? ".so" : ".vst"; }

std::string BundlePlace() { return "NAME.vst/Contents/" + ExecutableFolder() + "/"; }

std::string FolderSeparators() { return "/"; }

}  // namespace variant_shim::probe
