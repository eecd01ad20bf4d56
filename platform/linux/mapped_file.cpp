#include "platform/linux/mapped_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/linux/slice.h"
#include "platform/posix/stat_identity.h"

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

// What the kernel tells of the mapping that covers an address: its range,
// the file's inode and the device of the file system it lies on (the
// superblock's, which stat(2) need not give), and the readings of its path.
struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  dev_t device = 0;
  unsigned long long inode = 0;
  std::vector<std::string> readings;
};

constexpr std::string_view kDeleted = " (deleted)";

// The device number of `major` and `minor` as glibc's dev_t holds it (its
// makedev: the minor's low byte, the major's low 12 bits, the minor's high 24
// bits, the major's high 20), written out: makedev is a function call where
// the shim is built for size, one more bound at the first call.
constexpr dev_t Device(std::uint64_t major, std::uint64_t minor) {
  return static_cast<dev_t>(((major & 0x00000fffu) << 8) | ((major & 0xfffff000u) << 32) | (minor & 0x000000ffu) |
                            ((minor & 0xffffff00u) << 12));
}

bool EndsWithDeleted(std::string_view path) {
  return path.size() >= kDeleted.size() && Slice(path, path.size() - kDeleted.size()) == kDeleted;
}

// The argument of the PROCMAP_QUERY ioctl on /proc/<pid>/maps, as Linux 6.11
// defines it in its uapi <linux/fs.h> (struct procmap_query), which older
// kernel headers lack. The kernel takes the size first, so it knows which
// fields this caller has.
struct ProcmapQuery {
  std::uint64_t size;
  std::uint64_t query_flags;  // 0: only the mapping that covers query_addr
  std::uint64_t query_addr;
  std::uint64_t vma_start;
  std::uint64_t vma_end;
  std::uint64_t vma_flags;
  std::uint64_t vma_page_size;
  std::uint64_t vma_offset;
  std::uint64_t inode;
  std::uint32_t dev_major;
  std::uint32_t dev_minor;
  std::uint32_t vma_name_size;  // in: the buffer's size; out: the name's, its zero included, 0 for none
  std::uint32_t build_id_size;
  std::uint64_t vma_name_addr;
  std::uint64_t build_id_addr;
};
static_assert(sizeof(ProcmapQuery) == 104, "the kernel's layout of struct procmap_query");
constexpr unsigned long kProcmapQuery = _IOWR('f', 17, ProcmapQuery);

enum class Answer { kFound, kNone, kNotAnswered };

// The mapping from the kernel's answer for that one address. The name comes
// raw, neither escaped nor folded: one reading. kNotAnswered where the kernel
// has no such ioctl (ENOTTY before 6.11) or the name does not fit the buffer
// (ENAMETOOLONG): the text of the maps file then tells.
Answer QueryMapping(int maps, std::uintptr_t address, Mapping& mapping) {
  std::string name(PATH_MAX + kDeleted.size() + 1, '\0');
  ProcmapQuery query{};
  query.size = sizeof query;
  query.query_addr = address;
  query.vma_name_size = static_cast<std::uint32_t>(name.size());
  query.vma_name_addr = reinterpret_cast<std::uintptr_t>(name.data());
  if (::ioctl(maps, kProcmapQuery, &query) != 0) return errno == ENOENT ? Answer::kNone : Answer::kNotAnswered;
  if (query.inode == 0 || query.vma_name_size == 0) return Answer::kNone;
  name.resize(query.vma_name_size - 1);
  mapping.start = query.vma_start;
  mapping.end = query.vma_end;
  mapping.device = Device(query.dev_major, query.dev_minor);
  mapping.inode = query.inode;
  mapping.readings.push_back(std::move(name));
  return Answer::kFound;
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

enum class Line { kBefore, kCovers, kPast, kMalformed };

// Where the maps line `entry` (start-end perms offset major:minor inode path)
// lies against `address`, the line read into `mapping` where it covers it.
// Only the range is read of a line that does not.
Line ReadLine(std::string_view entry, std::uintptr_t address, Mapping& mapping) {
  std::uintptr_t start = 0;
  std::uintptr_t stop = 0;
  const char* const first = entry.data();
  const char* const last = first + entry.size();
  const auto [startEnd, startError] = std::from_chars(first, last, start, 16);
  if (startError != std::errc() || startEnd == last || *startEnd != '-') return Line::kMalformed;
  const auto [stopEnd, stopError] = std::from_chars(startEnd + 1, last, stop, 16);
  if (stopError != std::errc()) return Line::kMalformed;
  if (address < start) return Line::kPast;
  if (address >= stop) return Line::kBefore;

  // " perms offset major:minor inode path": two fields skipped, then the
  // device and inode, then the path after the spaces that pad it.
  const char* at = stopEnd;
  for (int field = 0; field < 2; ++field) {
    while (at != last && *at == ' ') ++at;
    while (at != last && *at != ' ') ++at;
  }
  while (at != last && *at == ' ') ++at;
  // One integer type for every field, as for the range: one parser in the
  // binary.
  std::uintptr_t major = 0;
  std::uintptr_t minor = 0;
  std::uintptr_t inode = 0;
  const auto [majorEnd, majorError] = std::from_chars(at, last, major, 16);
  if (majorError != std::errc() || majorEnd == last || *majorEnd != ':') return Line::kMalformed;
  const auto [minorEnd, minorError] = std::from_chars(majorEnd + 1, last, minor, 16);
  if (minorError != std::errc() || minorEnd == last || *minorEnd != ' ') return Line::kMalformed;
  const auto [inodeEnd, inodeError] = std::from_chars(minorEnd + 1, last, inode, 10);
  if (inodeError != std::errc()) return Line::kMalformed;
  at = inodeEnd;
  while (at != last && *at == ' ') ++at;
  const std::string_view path(at, static_cast<std::size_t>(last - at));
  mapping.start = start;
  mapping.end = stop;
  mapping.device = Device(major, minor);
  mapping.inode = inode;
  mapping.readings.emplace_back(path);
  if (path.find("\\012") != std::string_view::npos) mapping.readings.push_back(WithLineFeeds(path));
  return Line::kCovers;
}

// The mapping from the maps file's text. The lines come in the order of
// their addresses, so the read stops at the line that covers `address`, or
// at the first that lies past it; a process has thousands of mappings, and
// the kernel formats each line that is read.
bool ReadMapping(int maps, std::uintptr_t address, Mapping& mapping) {
  std::string line;
  char chunk[1024];
  for (;;) {
    const ssize_t got = ::read(maps, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    for (std::string_view rest(chunk, static_cast<std::size_t>(got)); !rest.empty();) {
      const std::size_t feed = rest.find('\n');
      line.append(Slice(rest, 0, feed));
      if (feed == std::string_view::npos) break;
      rest.remove_prefix(feed + 1);
      switch (ReadLine(line, address, mapping)) {
        case Line::kCovers:
          return true;
        case Line::kPast:
        case Line::kMalformed:
          return false;
        case Line::kBefore:
          line.clear();
      }
    }
  }
}

// Writes `value` at `at` in lower-case hexadecimal without leading zeros;
// returns the end.
[[gnu::always_inline]] inline char* Hexadecimal(char* at, std::uintptr_t value) {
  int shift = static_cast<int>(sizeof value * 8) - 4;
  while (shift > 0 && (value >> shift) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) {
    const auto digit = static_cast<unsigned>((value >> shift) & 0xf);
    *at++ = static_cast<char>(digit < 10 ? '0' + digit : 'a' + (digit - 10));
  }
  return at;
}

// The identity of the file behind the mapping start-end, from its entry in
// /proc/self/map_files; nothing where that cannot be opened. O_PATH: the file
// is neither opened for reading nor checked for permission to read.
std::optional<FileIdentity> MapFilesIdentity(std::uintptr_t start, std::uintptr_t end) {
  // "/proc/self/map_files/<start>-<end>", the range in lower-case hexadecimal
  // without leading zeros, as the kernel names the entry.
  char path[64] = "/proc/self/map_files/";
  char* at = Hexadecimal(path + sizeof "/proc/self/map_files/" - 1, start);
  *at++ = '-';
  *Hexadecimal(at, end) = '\0';
  const Descriptor fd(::open(path, O_PATH | O_CLOEXEC));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return IdentityOfStat(info);
}

// btrfs's magic number in statfs(2)'s f_type (<linux/magic.h>).
constexpr long kBtrfsMagic = 0x9123683E;

bool OnBtrfs(const std::string& path) {
  struct statfs info {};
  return ::statfs(path.c_str(), &info) == 0 && static_cast<long>(info.f_type) == kBtrfsMagic;
}

// Whether the file that `info` describes, found at `path`, is the mapped
// file by the kernel's inode and device alone.
bool IsMappedByNumbers(const Mapping& mapping, const struct stat& info, const std::string& path) {
  if (static_cast<unsigned long long>(info.st_ino) != mapping.inode) return false;
  return info.st_dev == mapping.device || OnBtrfs(path);
}

std::optional<MappedFile> Identify(const Mapping& mapping) {
  const std::optional<FileIdentity> mapped = MapFilesIdentity(mapping.start, mapping.end);
  MappedFile file;
  for (const std::string& reading : mapping.readings) {
    if (reading.empty() || reading[0] != '/' || EndsWithDeleted(reading)) return std::nullopt;
    struct stat info {};
    if (::stat(reading.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const FileIdentity identity = IdentityOfStat(info);
    if (mapped ? !(identity == *mapped) : !IsMappedByNumbers(mapping, info, reading)) continue;
    if (!file.names.empty()) return std::nullopt;
    file.identity = identity;
    file.names.push_back(reading);
  }
  if (file.names.empty()) return std::nullopt;
  return file;
}

std::optional<MappedFile> ReadMappedFile(const void* address, MapsReading reading) {
  const Descriptor maps(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC));
  if (maps.get() < 0) return std::nullopt;
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  Mapping mapping;
  const Answer answer =
      reading == MapsReading::kQueryFirst ? QueryMapping(maps.get(), at, mapping) : Answer::kNotAnswered;
  if (answer == Answer::kNone) return std::nullopt;
  if (answer == Answer::kNotAnswered && !ReadMapping(maps.get(), at, mapping)) return std::nullopt;
  return Identify(mapping);
}

// The lookup's memo (BeginMappedFileMemo): set and read only by the thread
// that runs the lookup, while it holds the lookup's claim.
std::atomic<bool> gMemoActive{false};
std::atomic<pthread_t> gMemoThread{};
const void* gMemoAddress = nullptr;
std::optional<MappedFile>* gMemo = nullptr;

// pthread_t is an integer on Linux, compared as one: pthread_equal would be
// one more function bound at the first call.
bool OnMemoThread() {
  return gMemoActive.load(std::memory_order_acquire) && gMemoThread.load(std::memory_order_relaxed) == pthread_self();
}

}  // namespace

std::optional<MappedFile> MappedFileAt(const void* address, MapsReading reading) {
  const bool memo = OnMemoThread() && reading == MapsReading::kQueryFirst;
  if (memo && gMemo != nullptr && gMemoAddress == address) return *gMemo;
  std::optional<MappedFile> file = ReadMappedFile(address, reading);
  if (memo) {
    auto kept = std::make_unique<std::optional<MappedFile>>(file);
    delete gMemo;
    gMemo = kept.release();
    gMemoAddress = address;
  }
  return file;
}

void BeginMappedFileMemo() noexcept {
  gMemoThread.store(pthread_self(), std::memory_order_relaxed);
  gMemoActive.store(true, std::memory_order_release);
}

void EndMappedFileMemo() noexcept {
  gMemoActive.store(false, std::memory_order_release);
  delete gMemo;
  gMemo = nullptr;
  gMemoAddress = nullptr;
}

}  // namespace variant_shim
