// The Linux layer's bundle model (platform/linux/bundle_layout.h), which the
// shim itself runs, in both layouts: a folder bundle
// (posix/folder_bundles.h), or a file that is its own bundle, a .so.

#include "platform/linux/bundle_layout.h"
#include "platform/linux/file_bundles.h"
#include "platform/linux/info_plist.h"
#include "tools/probe/exports.h"
#include "tools/probe/layout.h"
#include "tools/probe/linux/identifier_note.h"
#include "tools/probe/posix/folder_bundles.h"

namespace variant_shim::probe {
namespace {

// The bundle at `path` as the layer takes it (BundleIdentityAt): a regular
// file is one of the file layout; anything else is taken for a folder, whose
// executable is named whether or not the folder exists.
BundleLocation LocationOf(const std::string& path) {
  bool isFile = false;
  return BundleIdentityAt(path, isFile) ? BundleLocation{path, isFile} : BundleLocation{path, false};
}

}  // namespace

std::string ExecutableFolder() { return ExecutableFolderName(); }

std::string AbsolutePath(const std::string& path) { return NormalisePath(path).value_or(path); }

std::optional<std::string> BundleExecutable(const std::string& path) {
  return ExecutableAt(LocationOf(path), UnreadableInfoPlist::kFolderName);
}

// The shim's rule: UnreadableInfoPlist::kNamesNone (platform/linux/bundle_layout.h).
// A file bundle has no Info.plist.
std::optional<std::string> MainBundleExecutable(const std::string& path, std::string& unreadable) {
  const BundleLocation location = LocationOf(path);
  if (!location.isFile &&
      ReadInfoPlistString(InfoPlistOf(path), "CFBundleExecutable").file == InfoPlistString::File::kUnreadable) {
    unreadable =
        "the main bundle's Info.plist is there but cannot be read (it is no readable XML property list of "
        "at most " +
        std::to_string(kMaxInfoPlistSize >> 20) +
        " MiB: a binary or UTF-16 one, or one nested too deep, is not), so it names no executable";
  }
  return ExecutableAt(location, UnreadableInfoPlist::kNamesNone);
}

// The shim's own rule: a binary that carries the identifier note is a file
// bundle, the file that its name leads to with its last links followed;
// otherwise, of the folders the binary's name leads to, by name and then
// through links, the one whose executable is that very file. A main plug-in
// in the file layout (a binary that is no shim, in no folder bundle) is its
// own file bundle, as the shim opens it.
std::optional<std::string> BundleOfBinary(const std::string& binary) {
  const std::optional<FileIdentity> file = IdentityOfFile(binary.c_str());
  if (!file) return std::nullopt;
  if (IdentifierNoteOf(binary)) return FileBundleHoldingFile(binary, *file);
  if (std::optional<std::string> folder = BundleFolderHoldingFile(binary, *file)) return folder;
  const auto exports = ExportedFunctions(binary);
  if (exports && ExportsEveryShimEntry(*exports)) return std::nullopt;
  return FileBundleHoldingFile(binary, *file);
}

bool BundleExists(const std::string& path) {
  bool isFile = false;
  return BundleIdentityAt(path, isFile).has_value();
}

bool IsPluginFile(const std::string& path) {
  constexpr std::string_view kEnding = ".so";
  return path.size() > kEnding.size() && path.compare(path.size() - kEnding.size(), kEnding.size(), kEnding) == 0;
}

// A folder scan takes no .dll file (IsPluginFile), so a folder of Windows
// plug-ins comes here, and the sentence says what they are.
std::optional<std::string> WhyFolderIsNoBundle(const std::string& folder) { return WhyNoFolderBundle(folder); }

std::optional<std::string> WhyBundleIsForeign(const std::string& folder) {
  if (!IsFolder(folder + "/Contents/MacOS")) return std::nullopt;
  return "It is a bundle for macOS: its executable lies in Contents/MacOS/, where this system's hosts look in "
         "Contents/" +
         ExecutableFolder() + "/; probe it with the probe built on a Mac.";
}

std::optional<std::string> BundleFolderAround(const std::string& binary) { return FolderBundleAround(binary); }

std::string BundleNoun(const std::string& bundle) { return IsFile(bundle) ? "file" : "folder"; }

std::string BundleSuffix(const std::string& bundle) { return IsFile(bundle) ? ".so" : ".vst"; }

std::string BundlePlace() { return "NAME.vst/Contents/" + ExecutableFolder() + "/"; }

std::string FolderSeparators() { return "/"; }

}  // namespace variant_shim::probe
