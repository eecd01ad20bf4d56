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

// Whether `folder` holds a file named *.dll, by Windows' rule: without
// regard to case.
bool HoldsDlls(const std::string& folder) {
  std::error_code error;
  for (fs::directory_iterator it(fs::u8path(folder), error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().u8string();
    for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    std::error_code ignored;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0 && it->is_regular_file(ignored)) return true;
  }
  return false;
}

}  // namespace

// A folder scan takes no .dll file (IsPluginFile), so a folder of Windows
// plug-ins comes here, and the sentence says what they are.
std::optional<std::string> WhyFolderIsNoBundle(const std::string& folder) {
  const std::string contents = folder + "/Contents/";
  if (IsFile(contents + "Info.plist") || IsFolder(contents + ExecutableFolder())) return std::nullopt;
  return "It is a folder but not a bundle: it has neither Contents/Info.plist nor Contents/" + ExecutableFolder() +
         "/, and it is not a plug-in binary." +
         (HoldsDlls(folder) ? " The .dll files in it are Windows plug-ins, which this system does not load: probe "
                              "them with the Windows probe, bin/variant-shim-probe.exe of the Windows package (from "
                              "Linux, under Wine)."
                            : "");
}

std::optional<std::string> WhyBundleIsForeign(const std::string& folder) {
  if (ExecutableFolder() == "MacOS" || !IsFolder(folder + "/Contents/MacOS")) return std::nullopt;
  return "It is a bundle for macOS: its executable lies in Contents/MacOS/, where this system's hosts look in "
         "Contents/" + ExecutableFolder() + "/; probe it with the probe built on a Mac.";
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
