// The file layout's part of the Linux layer for a shim of the bundle layout
// (file_bundles.h): folders only. No loaded object is a file bundle, and a
// regular file is no bundle, as in CoreFoundation.

#include <sys/stat.h>

#include "platform/posix/stat_identity.h"
#include "platform/linux/file_bundles.h"

namespace variant_shim {

std::optional<std::string> LoadedIdentifierNote(const struct dl_phdr_info&) noexcept { return std::nullopt; }

std::optional<FileIdentity> BundleIdentityAt(const std::string& path, bool& isFile) {
  struct stat info {};
  isFile = false;
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return variant_shim::IdentityOfStat(info);
}

std::optional<std::pair<std::string, FileIdentity>> LoadedFileBundleWithIdentifier(const std::string&) {
  return std::nullopt;
}

CFBundleRef CreateFileBundleHoldingCode(const std::vector<std::string>&, const FileIdentity&, const LoadedObject&) {
  return nullptr;
}

}  // namespace variant_shim
