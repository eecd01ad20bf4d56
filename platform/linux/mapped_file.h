// The file that the loader mapped at an address, on Linux: what identifies
// the file that holds a module's code, whatever has become of the names that
// led to it since it was loaded (a link pointed elsewhere, a /proc/self/fd/N
// reused, a folder renamed and another put in its place). A name is checked
// against it by comparing the name's IdentityOfFile with `identity`.
//
// Any thread; throws std::bad_alloc, nothing else. Opens /proc/self/maps
// (open, read and close are cancellation points: the caller holds
// cancellation off or passes glibc's forced unwind on).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/file_identity.h"

namespace variant_shim {

struct MappedFile {
  // The mapped file's identity in the terms stat(2) gives a name's
  // (IdentityOfFile), so that a candidate name is compared with it as it is.
  FileIdentity identity;
  // The mapping's current path (absolute, links resolved), in each way the
  // kernel's text of it can be read that leads to the mapped file itself, at
  // most one. /proc/self/maps writes a line feed as "\012" and a backslash as
  // it is, so a path holding "\012" reads two ways there; the one whose file
  // is not the mapped one is left out.
  std::vector<std::string> names;
};

// How the mapping that covers an address is read from /proc/self/maps.
enum class MapsReading {
  // The PROCMAP_QUERY ioctl (Linux 6.11 and later), which answers for that one
  // mapping; where the kernel does not know it, the file's text, as below.
  kQueryFirst,
  // The file's text, read from the start up to the line that covers the
  // address and no further.
  kTextOnly,
};

// The file mapped at `address`; nothing where no file is mapped there, where
// its mapping cannot be read, or where the file has no current name that
// leads to it (the kernel's " (deleted)": a file replaced or removed since it
// was mapped, or a memfd; a folder on the way renamed and its name taken by
// another, or mounted over).
//
// The identity is that of /proc/self/map_files' entry for the mapping, the
// mapped file itself, where the process may open it (CAP_SYS_ADMIN or
// CAP_CHECKPOINT_RESTORE). Otherwise the mapping's path gives it: stat(2) of
// a reading of the path counts only where its inode is the one the kernel
// gives for the mapping, and its device too, except on btrfs, where stat(2)
// gives each subvolume a device of its own while the kernel gives the file
// system's. The kernel's device is never compared with stat(2)'s otherwise.
// Where two readings both count, which one is meant cannot be told: nothing.
std::optional<MappedFile> MappedFileAt(const void* address, MapsReading reading = MapsReading::kQueryFirst);

// A lookup asks where its own code lies more than once (the bundle made
// around its code, then, where that gives nothing, whether the identifier's
// bundle holds it): between these two calls, made by the thread that runs it
// while it holds the lookup's claim (LookupInProgress), MappedFileAt reads
// each address's mapping once for that thread and answers again from memory,
// so that one lookup reads /proc/self/maps once. Other threads, and every
// call outside a lookup, read it afresh. Never throw.
void BeginMappedFileMemo() noexcept;
void EndMappedFileMemo() noexcept;

}  // namespace variant_shim
