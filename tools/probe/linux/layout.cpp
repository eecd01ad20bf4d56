// The Linux layer's bundle model (platform/linux/bundle_layout.h), which the
// shim itself runs.

#include "platform/linux/bundle_layout.h"
#include "tools/probe/layout.h"

namespace variant_shim::probe {

std::string ExecutableFolder() { return ExecutableFolderName(); }

std::string AbsolutePath(const std::string& path) { return NormalisePath(path).value_or(path); }

std::optional<std::string> BundleExecutable(const std::string& folder) { return BundleExecutablePath(folder); }

// The shim's own rule: of the folders the binary's name leads to, by name and
// then through links, the one whose executable is that very file.
std::optional<std::string> BundleOfBinary(const std::string& binary) {
  const std::optional<FileIdentity> file = IdentityOfFile(binary.c_str());
  if (!file) return std::nullopt;
  return BundleFolderHoldingFile(binary, *file);
}

}  // namespace variant_shim::probe
