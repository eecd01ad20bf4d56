/*
 * Bounds and caps each range before any memory is taken for it, then leaves the reading to the
 * system's ReadInto.
 */
#include "tools/probe/file_ranges.h"

#include <new>

namespace variant_shim::probe {

std::optional<Bytes> FileRanges::Read(std::uint64_t offset, std::uint64_t count) const {
  // Testing offset first keeps size_ - offset from wrapping, as offset + count could; with size_
  // 100 and offset 90, count 10 passes and 11 fails.
  if (!ok() || offset > size_ || count > size_ - offset || count > kMaxRangeBytes) return std::nullopt;
  Bytes bytes;
  try {
    bytes.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (!ReadInto(bytes.data(), bytes.size(), offset)) return std::nullopt;
  return bytes;
}

}  // namespace variant_shim::probe
