// The identity of a file on Linux and Apple: its device and inode, as
// stat(2) gives them for the file a path leads to.

#include "platform/file_identity.h"

#include <sys/stat.h>

namespace variant_shim {

std::optional<FileIdentity> IdentityOfFile(const char* utf8Path) {
  struct stat info {};
  if (::stat(utf8Path, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace variant_shim
