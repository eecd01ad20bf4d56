// The Linux layer's bundle model (platform/linux/bundle_layout.h), which the
// shim itself runs.

#include "platform/linux/bundle_layout.h"
#include "platform/linux/info_plist.h"
#include "tools/probe/layout.h"

namespace variant_shim::probe {

std::string ExecutableFolder() { return ExecutableFolderName(); }

std::string AbsolutePath(const std::string& path) { return NormalisePath(path).value_or(path); }

std::optional<std::string> BundleExecutable(const std::string& folder) {
  return BundleExecutablePath(folder, UnreadableInfoPlist::kFolderName);
}

// An Info.plist that is there but cannot be read names no executable the
// shim loads (platform/linux/bundle_layout.h).
std::optional<std::string> MainBundleExecutable(const std::string& folder, std::string& unreadable) {
  if (ReadInfoPlistString(folder + "/Contents/Info.plist", "CFBundleExecutable").file ==
      InfoPlistString::File::kUnreadable) {
    unreadable = "the main bundle's Info.plist is there but cannot be read (it is no readable XML property list of "
                 "at most " + std::to_string(kMaxInfoPlistSize >> 20) +
                 " MiB: a binary or UTF-16 one, or one nested too deep, is not), so it names no executable";
  }
  return BundleExecutablePath(folder, UnreadableInfoPlist::kNamesNone);
}

// The shim's own rule: of the folders the binary's name leads to, by name and
// then through links, the one whose executable is that very file.
std::optional<std::string> BundleOfBinary(const std::string& binary) {
  const std::optional<FileIdentity> file = IdentityOfFile(binary.c_str());
  if (!file) return std::nullopt;
  return BundleFolderHoldingFile(binary, *file);
}

}  // namespace variant_shim::probe
