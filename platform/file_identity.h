// A file's identity: what tells two names of one file from two files, by
// what the file system keeps for the file itself rather than by any name that
// leads to it. The own-bundle calls compare the file that holds the shim's
// code with a bundle's executable by it, and each layer's list of known
// bundles tells a bundle already made by it.
//
// One definition per system: posix/file_identity.cpp (Linux and Apple, by
// stat(2)), windows/file_identity.cpp (by the file's volume and index).
#pragma once

#include <cstdint>
#include <optional>

namespace variant_shim {

struct FileIdentity {
  std::uint64_t device = 0;  // the device (POSIX), the volume's serial number (Windows)
  std::uint64_t file = 0;    // the inode (POSIX), the file's index on its volume (Windows)
  bool operator==(const FileIdentity& other) const { return device == other.device && file == other.file; }
};

// The identity of the existing file at `utf8Path`, links followed, where it
// is a file and not a folder (on POSIX systems, a regular file); nothing
// otherwise, and nothing for a path that is not valid UTF-8 where the system
// names files in UTF-16. Any thread; throws std::bad_alloc, nothing else.
std::optional<FileIdentity> IdentityOfFile(const char* utf8Path);

}  // namespace variant_shim
