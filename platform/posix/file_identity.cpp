// The identity of a file on Linux and Apple: its device and inode, as
// stat(2) gives them for the file a path leads to.

#include "platform/file_identity.h"

#include <sys/stat.h>

#include "platform/posix/stat_identity.h"

namespace variant_shim {

std::optional<FileIdentity> IdentityOfFile(const char* utf8Path) {
  struct stat info {};
  if (::stat(utf8Path, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return IdentityOfStat(info);
}

}  // namespace variant_shim
