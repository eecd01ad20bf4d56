// The Linux layer's bundle model (platform/bundle_layout_linux.h), which the
// shim itself runs.

#include <cstdlib>

#include "platform/bundle_layout_linux.h"
#include "platform/info_plist_linux.h"
#include "tools/probe/layout.h"

namespace variant_shim::probe {

std::string ExecutableFolder() { return ExecutableFolderName(); }

std::string AbsolutePath(const std::string& path) { return NormalisePath(path).value_or(path); }

std::optional<std::string> BundleExecutable(const std::string& folder) { return BundleExecutablePath(folder); }

std::optional<std::string> BundleOfBinary(const std::string& binary) {
  const std::string machineFolder = ExecutableFolderName();
  std::optional<std::string> folder = BundleFolderOfExecutable(AbsolutePath(binary), machineFolder);
  if (!folder) {
    if (char* resolved = ::realpath(binary.c_str(), nullptr)) {
      folder = BundleFolderOfExecutable(resolved, machineFolder);
      std::free(resolved);
    }
  }
  return folder;
}

std::optional<std::string> BundleIdentifier(const std::string& folder) {
  return ReadInfoPlistString(folder + "/Contents/Info.plist", "CFBundleIdentifier");
}

}  // namespace variant_shim::probe
