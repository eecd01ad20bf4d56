// The file that the loader mapped at an address, on Linux: what identifies
// the file that holds a module's code, whatever has become of the names that
// led to it since it was loaded (a link pointed elsewhere, a /proc/self/fd/N
// reused, a folder renamed and another put in its place). A name is checked
// against it by comparing the name's IdentityOfFile with `identity`.
//
// Any thread; throws std::bad_alloc, nothing else. Reads /proc/self/maps
// (open, read and close are cancellation points: the caller holds
// cancellation off or passes glibc's forced unwind on).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/file_identity.h"

namespace variant_shim {

struct MappedFile {
  // The mapped file's device and inode: fstat(2) of the mapping's entry in
  // /proc/self/map_files, which is the file itself. Where that cannot be read
  // (old kernels, a hardened /proc), the device and inode printed on the
  // mapping's line of /proc/self/maps. That device is the file system's
  // superblock's: stat(2) gives the same on ext4, xfs or tmpfs (and on
  // overlayfs, with Linux 6.18), but on btrfs each subvolume has a device of
  // its own, so there no name matches it, and the file is not found.
  FileIdentity identity;
  // The mapping's current path (absolute, links resolved), in each way its
  // text in /proc/self/maps can be read: the kernel writes a line feed as
  // "\012" and a backslash as it is, so a path holding "\012" is given twice,
  // as written and with every "\012" a line feed. Only a name whose identity
  // is `identity` is the file.
  std::vector<std::string> names;
};

// The file mapped at `address`; nothing where no file is mapped there, where
// its mapping cannot be read, or where the file has no current name (the
// kernel's " (deleted)": a file replaced or removed since it was mapped, or a
// memfd).
std::optional<MappedFile> MappedFileAt(const void* address);

}  // namespace variant_shim
