// The Linux layer's bundle model (platform/bundle_layout_linux.h), which the
// shim itself runs.

#include <filesystem>
#include <system_error>

#include "platform/bundle_layout_linux.h"
#include "platform/info_plist_linux.h"
#include "tools/probe/layout.h"

namespace variant_shim::probe {

std::string ExecutableFolder() { return ExecutableFolderName(); }

std::string AbsolutePath(const std::string& path) { return NormalisePath(path).value_or(path); }

std::optional<std::string> BundleExecutable(const std::string& folder) { return BundleExecutablePath(folder); }

// The shim looks through the folders that its object's name leads to, by
// name first and then through links, in LoadedBundleFolders' order; the one
// it keeps is the folder whose executable is the very file it was loaded from.
std::optional<std::string> BundleOfBinary(const std::string& binary) {
  for (const FolderRule rule : {FolderRule::kByName, FolderRule::kThroughLinks}) {
    for (const std::string& folder : LoadedBundleFolders({binary}, rule)) {
      const std::optional<std::string> executable = BundleExecutablePath(folder);
      std::error_code error;
      if (executable && std::filesystem::equivalent(*executable, binary, error)) return folder;
    }
  }
  return std::nullopt;
}

std::optional<std::string> BundleIdentifier(const std::string& folder) {
  return ReadInfoPlistString(folder + "/Contents/Info.plist", "CFBundleIdentifier");
}

}  // namespace variant_shim::probe
