// Reading a binary by the ranges its headers name, never the whole file. A
// plug-in binary may be gigabytes (samples or images built into it), more
// than the probe's address space may hold, while the tables the readers need
// are small. Every read is capped, so that a header naming a huge range
// makes the file unreadable to the reader, never an allocation that fails.
// The bounds and the cap are file_ranges.cpp's; opening and reading at an
// offset are per system: posix/file_ranges.cpp (pread),
// windows/file_ranges.cpp (ReadFile at an offset).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace variant_shim::probe {

using Bytes = std::vector<unsigned char>;

// The most that one Read returns: far above the symbol, string and export
// tables of any real plug-in, far below what a constrained address space
// still allows.
inline constexpr std::uint64_t kMaxRangeBytes = std::uint64_t{256} << 20;

// A regular file (on Windows a disk file), open for reading ranges of it.
// Its size is taken once, when it is opened; a file that shrinks afterwards
// fails the reads past its new end. Not for use from several threads at once.
class FileRanges {
 public:
  // A path that does not name such a file, or cannot be opened, gives an
  // object whose reads all fail.
  explicit FileRanges(const std::string& path);
  ~FileRanges();
  FileRanges(const FileRanges&) = delete;
  FileRanges& operator=(const FileRanges&) = delete;

  bool ok() const { return handle_ != kNoHandle; }
  std::uint64_t size() const { return size_; }

  // The `count` bytes at `offset`; nothing where they do not all lie inside
  // the file, where `count` exceeds kMaxRangeBytes, where the read fails, or
  // where the memory for them cannot be had.
  std::optional<Bytes> Read(std::uint64_t offset, std::uint64_t count) const;

  // The object of type T stored at `offset` in this machine's byte order.
  template <typename T>
  std::optional<T> ReadValue(std::uint64_t offset) const {
    const std::optional<Bytes> bytes = Read(offset, sizeof(T));
    if (!bytes) return std::nullopt;
    T value;
    std::memcpy(&value, bytes->data(), sizeof value);
    return value;
  }

 private:
  // Fills `to` with the `count` bytes at `offset`, which lie inside the file;
  // false where the system's read fails or ends early.
  bool ReadInto(unsigned char* to, std::size_t count, std::uint64_t offset) const;

  static constexpr std::intptr_t kNoHandle = -1;  // neither a descriptor nor a HANDLE
  std::intptr_t handle_ = kNoHandle;              // a file descriptor, or a Windows HANDLE
  std::uint64_t size_ = 0;
};

// The object of type T at `offset` in `bytes`, in this machine's byte order;
// call only where offset + sizeof(T) <= bytes.size().
template <typename T>
T ValueAt(const Bytes& bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

}  // namespace variant_shim::probe
