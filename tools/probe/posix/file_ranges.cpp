/*
 * Reads byte ranges of a regular file through a descriptor that the constructor opens and the
 * destructor closes; anything else leaves the object without one.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tools/probe/file_ranges.h"

namespace variant_shim::probe {

FileRanges::FileRanges(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return;
  }
  handle_ = fd;
  size_ = static_cast<std::uint64_t>(info.st_size);
}

FileRanges::~FileRanges() {
  if (ok()) ::close(static_cast<int>(handle_));
}

// `offset + count` fits in off_t: it is at most the size that fstat gave.
bool FileRanges::ReadInto(unsigned char* to, std::size_t count, std::uint64_t offset) const {
  for (std::size_t done = 0; done < count;) {
    const ssize_t got = ::pread(static_cast<int>(handle_), to + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended early, as when it shrank after fstat; a partly filled buffer
    // counts as failure.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace variant_shim::probe
