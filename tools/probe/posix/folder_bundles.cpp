/*
 * Tells bundles from plain folders by what lies on disk, and finds the bundle around a binary from
 * its path. Both rest on one test of Contents: WhyNoFolderBundle words its failure as a sentence,
 * which FolderBundleAround takes as a no. A failed disk query counts as "not there".
 */
#include "tools/probe/posix/folder_bundles.h"

#include <filesystem>
#include <system_error>

#include "tools/probe/layout.h"

namespace variant_shim::probe {
namespace {

namespace fs = std::filesystem;

// Whether `folder` holds a file named *.dll, by Windows' rule: without
// regard to case.
bool HoldsDlls(const std::string& folder) {
  std::error_code error;
  // A folder that cannot be opened or read further ends the loop, and so counts as holding none.
  for (fs::directory_iterator it(fs::u8path(folder), error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().u8string();
    // Folds ASCII letters only, leaving other UTF-8 bytes alone: "Synth.DLL" becomes "synth.dll".
    for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    std::error_code ignored;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0 && it->is_regular_file(ignored)) return true;
  }
  return false;
}

}  // namespace

bool IsFolder(const std::string& path) {
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

bool IsFile(const std::string& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

std::optional<std::string> WhyNoFolderBundle(const std::string& folder) {
  const std::string contents = folder + "/Contents/";
  if (IsFile(contents + "Info.plist") || IsFolder(contents + ExecutableFolder())) return std::nullopt;
  return "It is a folder but not a bundle: it has neither Contents/Info.plist nor Contents/" + ExecutableFolder() +
         "/, and it is not a plug-in binary." +
         (HoldsDlls(folder) ? " The .dll files in it are Windows plug-ins, which this system does not load: probe "
                              "them with the Windows probe, bin/variant-shim-probe.exe of the Windows package (from "
                              "Linux, under Wine)."
                            : "");
}

std::optional<std::string> FolderBundleAround(const std::string& binary) {
  const fs::path folder = fs::path(binary).parent_path();
  const fs::path contents = folder.parent_path();
  // With "MacOS" as executable folder, /p/A.vst/Contents/MacOS/A passes and gives /p/A.vst.
  if (folder.filename() != ExecutableFolder() || contents.filename() != "Contents") return std::nullopt;
  const std::string bundle = contents.parent_path().string();
  // A returned sentence means no bundle.
  if (!IsFolder(bundle) || WhyNoFolderBundle(bundle)) return std::nullopt;
  return AbsolutePath(bundle);
}

}  // namespace variant_shim::probe
