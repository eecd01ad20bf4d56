#include <windows.h>

#include <algorithm>

#include "platform/windows/text.h"
#include "tools/probe/file_ranges.h"

namespace variant_shim::probe {

// Shared for reading and deleting, as the loader opens a DLL: a host or an
// installer that has the file open does not make the probe fail. A device
// or pipe (`CON`, `\\.\pipe\...`) is not a disk file and is never read.
FileRanges::FileRanges(const std::string& path) {
  const std::optional<std::wstring> wide = Utf8ToUtf16(path);
  if (!wide) return;
  const HANDLE file = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) || size.QuadPart < 0) {
    CloseHandle(file);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  size_ = static_cast<std::uint64_t>(size.QuadPart);
}

FileRanges::~FileRanges() {
  if (ok()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool FileRanges::ReadInto(unsigned char* to, std::size_t count, std::uint64_t offset) const {
  for (std::size_t done = 0; done < count;) {
    const std::uint64_t at = offset + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - done, DWORD{1} << 30));
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), to + done, want, &got, &where) || got == 0) return false;
    done += got;
  }
  return true;
}

}  // namespace variant_shim::probe
