/*
 * Finds the file mapped at an address in this process. The text of /proc/self/maps is read whole
 * and then scanned for the one range that holds the address. That entry supplies the path, while
 * the file's identity comes from its map_files link if that can be examined, or else from the
 * entry's device and inode.
 */
#include "platform/linux/mapped_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace variant_shim {

namespace {

// Owns one descriptor and closes it on every return path. A failed open's -1 may be held and is
// not closed; a copy would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The whole of /proc/self/maps, or nothing where it cannot be read.
std::optional<std::string> ReadMaps() {
  const Descriptor fd(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string maps;
  char chunk[1024];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // Text read so far is dropped, since a cut list could lack the mapping sought.
    if (got < 0) return std::nullopt;
    if (got == 0) return maps;
    maps.append(chunk, static_cast<std::size_t>(got));
  }
}

// The identity of the file behind the mapping start-end, from its entry in
// /proc/self/map_files; nothing where that cannot be read. O_PATH: the file
// is neither opened for reading nor checked for permission to read.
std::optional<FileIdentity> MapFilesIdentity(std::uintptr_t start, std::uintptr_t end) {
  char path[64];
  // The kernel names these entries in hexadecimal without leading zeros, so the parsed numbers are
  // printed afresh. Two 64-bit addresses need 55 bytes with the terminator.
  std::snprintf(path, sizeof path, "/proc/self/map_files/%" PRIxPTR "-%" PRIxPTR, start, end);
  const Descriptor fd(::open(path, O_PATH | O_CLOEXEC));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// `text` with every "\012" a line feed.
std::string WithLineFeeds(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, 4, "\\012") == 0) {
      out.push_back('\n');
      at += 4;
    } else {
      out.push_back(text[at++]);
    }
  }
  return out;
}

constexpr std::string_view kDeleted = " (deleted)";

}  // namespace

std::optional<MappedFile> MappedFileAt(const void* address) {
  const std::optional<std::string> maps = ReadMaps();
  if (!maps) return std::nullopt;
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  const std::string_view all(*maps);
  for (std::size_t line = 0; line < all.size();) {
    const std::size_t end = std::min(all.find('\n', line), all.size());
    const std::string_view entry = all.substr(line, end - line);
    // After an unterminated last line this is one past the size, which ends the loop.
    line = end + 1;
    // start-end perms offset major:minor inode path. A process has thousands
    // of mappings: the range alone is read for each, the rest for one.
    std::uintptr_t start = 0;
    std::uintptr_t stop = 0;
    const char* const first = entry.data();
    const char* const last = first + entry.size();
    const auto [startEnd, startError] = std::from_chars(first, last, start, 16);
    if (startError != std::errc() || startEnd == last || *startEnd != '-') continue;
    const auto [stopEnd, stopError] = std::from_chars(startEnd + 1, last, stop, 16);
    // The range is half-open: `stop` already belongs to whatever follows.
    if (stopError != std::errc() || at < start || at >= stop) continue;

    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long inode = 0;
    int pathAt = 0;
    const std::string fields(stopEnd, last);
    // %n is not counted in the result, hence 3. For " r-xp 00001000 08:02 1234 /lib/x.so" it sets
    // `pathAt` to 26, the slash.
    if (std::sscanf(fields.c_str(), " %*s %*s %x:%x %llu %n", &major, &minor, &inode, &pathAt) < 3 || pathAt == 0) {
      return std::nullopt;
    }
    const std::string_view path = std::string_view(fields).substr(static_cast<std::size_t>(pathAt));
    // Anonymous memory has no path, and names such as [stack] are no files.
    if (path.empty() || path[0] != '/') return std::nullopt;
    if (path.size() >= kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted) {
      return std::nullopt;
    }
    MappedFile file;
    const std::optional<FileIdentity> mapped = MapFilesIdentity(start, stop);
    // On some file systems, such as btrfs, the entry's device differs from the one stat reports,
    // so the fstat result is preferred.
    file.identity = mapped ? *mapped
                           : FileIdentity{static_cast<std::uint64_t>(makedev(major, minor)),
                                          static_cast<std::uint64_t>(inode)};
    file.names.emplace_back(path);
    // The kernel writes a line feed as \012 but leaves a backslash alone, so either spelling may
    // be the real name.
    if (path.find("\\012") != std::string_view::npos) file.names.push_back(WithLineFeeds(path));
    return file;
  }
  return std::nullopt;
}

}  // namespace variant_shim
