// A file's identity (file_identity.h) from what stat(2) or fstat(2) gave for
// it, on the systems that tell files apart by device and inode: the one place
// that builds it, so that every identity the layers compare is made alike.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/file_identity.h"

namespace variant_shim {

inline FileIdentity IdentityOfStat(const struct stat& info) {
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace variant_shim
