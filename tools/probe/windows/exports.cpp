// PE: the export directory of a DLL, read through a read-only mapping of the
// file. The layout is that of the PE/COFF format: the DOS header's e_lfanew
// at 0x3C leads to "PE\0\0", the COFF file header and the optional header,
// whose first data directory is the export table; the section table maps its
// relative virtual addresses (RVAs) to file offsets. Every field is read at
// an offset checked against the file's size first, so a damaged DLL reads as
// "not a binary of this machine", never out of bounds.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/windows/text.h"
#include "tools/probe/exports.h"
#include "variant_shim_exports.h"

namespace variant_shim::probe {
namespace {

// The COFF machine of this process: the loader refuses a DLL of another one.
#if defined(__x86_64__) || defined(_M_X64)
constexpr std::uint16_t kOwnMachine = 0x8664;  // AMD64
#elif defined(__i386__) || defined(_M_IX86)
constexpr std::uint16_t kOwnMachine = 0x014C;  // I386
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::uint16_t kOwnMachine = 0xAA64;  // ARM64
#else
#error "the COFF machine of this processor is not known"
#endif
constexpr std::uint16_t kOwnOptionalMagic = sizeof(void*) == 8 ? 0x20B : 0x10B;  // PE32+ : PE32

// A read-only mapping of a whole file, unmapped on destruction.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    const std::optional<std::wstring> wide = Utf8ToUtf16(path);
    if (!wide) return;
    const HANDLE file = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size{};
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) && size.QuadPart > 0 &&
        static_cast<unsigned long long>(size.QuadPart) <= SIZE_MAX) {
      const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
      if (mapping != nullptr) {
        const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        if (view != nullptr) {
          data_ = static_cast<const unsigned char*>(view);
          size_ = static_cast<std::size_t>(size.QuadPart);
        }
        CloseHandle(mapping);  // the view keeps the mapping alive
      }
    }
    CloseHandle(file);
  }
  ~MappedFile() {
    if (data_ != nullptr) UnmapViewOfFile(data_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // True where [offset, offset + count * size) lies inside the file.
  bool Holds(std::uint64_t offset, std::uint64_t count, std::uint64_t size) const {
    if (data_ == nullptr || offset > size_) return false;
    return size == 0 || count <= (size_ - offset) / size;
  }
  // Little-endian fields; call only where Holds(offset, 1, N).
  std::uint16_t U16(std::uint64_t offset) const {
    const unsigned char* p = data_ + offset;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  }
  std::uint32_t U32(std::uint64_t offset) const {
    return static_cast<std::uint32_t>(U16(offset)) | (static_cast<std::uint32_t>(U16(offset + 2)) << 16);
  }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

struct Section {
  std::uint32_t virtualAddress;
  std::uint32_t rawSize;
  std::uint32_t rawOffset;
};

// The headers of a PE image of this machine, and the reading of its RVAs.
class Image {
 public:
  explicit Image(const MappedFile& file) : file_(file) {}

  bool Read() {
    if (!file_.Holds(0, 1, 0x40) || file_.U16(0) != 0x5A4D) return false;  // "MZ"
    const std::uint64_t pe = file_.U32(0x3C);
    constexpr std::uint64_t kFileHeader = 4, kFileHeaderSize = 20;
    if (!file_.Holds(pe, 1, kFileHeader + kFileHeaderSize) || file_.U32(pe) != 0x00004550) return false;  // "PE\0\0"
    if (file_.U16(pe + kFileHeader) != kOwnMachine) return false;
    const std::uint64_t sectionCount = file_.U16(pe + kFileHeader + 2);
    const std::uint64_t optionalSize = file_.U16(pe + kFileHeader + 16);
    const std::uint64_t optional = pe + kFileHeader + kFileHeaderSize;
    if (!file_.Holds(optional, 1, optionalSize) || optionalSize < 2 || file_.U16(optional) != kOwnOptionalMagic) {
      return false;
    }
    // NumberOfRvaAndSizes and the data directories follow the fields of fixed
    // size, which are 16 bytes longer in PE32+ (64-bit ImageBase and stacks).
    const std::uint64_t directoryCountAt = kOwnOptionalMagic == 0x20B ? 108 : 92;
    if (optionalSize < directoryCountAt + 4) return false;
    const std::uint64_t directoryCount = file_.U32(optional + directoryCountAt);
    const std::uint64_t directories = optional + directoryCountAt + 4;
    if (directoryCount >= 1 && directoryCountAt + 4 + 8 <= optionalSize) {
      exportRva_ = file_.U32(directories);
      exportSize_ = file_.U32(directories + 4);
    }
    const std::uint64_t table = optional + optionalSize;
    constexpr std::uint64_t kSectionSize = 40;
    if (!file_.Holds(table, sectionCount, kSectionSize)) return false;
    sections_ = table;
    sectionCount_ = sectionCount;
    return true;
  }

  std::uint32_t exportRva() const { return exportRva_; }
  std::uint32_t exportSize() const { return exportSize_; }

  // The file offset of `rva` and how many bytes of its section lie in the
  // file from there on, or false where no section holds it in the file.
  bool Locate(std::uint32_t rva, std::uint64_t& offset, std::uint64_t& room) const {
    for (std::uint64_t i = 0; i < sectionCount_; ++i) {
      const std::uint64_t at = sections_ + i * 40;
      const Section s{file_.U32(at + 12), file_.U32(at + 16), file_.U32(at + 20)};
      if (rva < s.virtualAddress) continue;
      const std::uint64_t into = rva - s.virtualAddress;
      if (into >= s.rawSize) continue;  // not in the file: zeros at run time, no names
      offset = static_cast<std::uint64_t>(s.rawOffset) + into;
      if (offset >= file_.size()) return false;
      room = std::min<std::uint64_t>(s.rawSize - into, file_.size() - offset);
      return true;
    }
    return false;
  }

  // The file offset of `count` elements of `size` bytes at `rva`, all inside
  // one section and the file; or false.
  bool LocateArray(std::uint32_t rva, std::uint64_t count, std::uint64_t size, std::uint64_t& offset) const {
    std::uint64_t room = 0;
    return Locate(rva, offset, room) && (size == 0 || count <= room / size);
  }

 private:
  const MappedFile& file_;
  std::uint64_t sections_ = 0;
  std::uint64_t sectionCount_ = 0;
  std::uint32_t exportRva_ = 0;
  std::uint32_t exportSize_ = 0;
};

}  // namespace

const char kBinaryFormat[] = "a Windows DLL (PE) of this machine";

const std::vector<std::string>& ShimEntries() {
  static const std::vector<std::string> entries(std::begin(kShimExportsWindows), std::end(kShimExportsWindows));
  return entries;
}



// The names in the export directory whose address lies in the image and not
// inside the export directory itself: an address there is a forwarder
// ("OTHER.Name"), whose code another DLL holds, and the shim does not take a
// forwarded QVPluginMain as the main DLL's own.
std::optional<std::set<std::string>> ExportedFunctions(const std::string& path) {
  const MappedFile file(path);
  Image image(file);
  if (!image.Read()) return std::nullopt;
  std::set<std::string> names;
  if (image.exportRva() == 0) return names;
  constexpr std::uint64_t kDirectorySize = 40;
  std::uint64_t directory = 0;
  if (!image.LocateArray(image.exportRva(), 1, kDirectorySize, directory)) return std::nullopt;
  const std::uint32_t functionCount = file.U32(directory + 20);
  const std::uint32_t nameCount = file.U32(directory + 24);
  std::uint64_t functions = 0, nameRvas = 0, ordinals = 0;
  if (!image.LocateArray(file.U32(directory + 28), functionCount, 4, functions) ||
      !image.LocateArray(file.U32(directory + 32), nameCount, 4, nameRvas) ||
      !image.LocateArray(file.U32(directory + 36), nameCount, 2, ordinals)) {
    return std::nullopt;
  }
  const std::uint64_t forwardersBegin = image.exportRva();
  const std::uint64_t forwardersEnd = forwardersBegin + image.exportSize();
  for (std::uint64_t i = 0; i < nameCount; ++i) {
    const std::uint32_t index = file.U16(ordinals + i * 2);
    if (index >= functionCount) continue;
    const std::uint32_t address = file.U32(functions + std::uint64_t{index} * 4);
    if (address == 0 || (address >= forwardersBegin && address < forwardersEnd)) continue;
    std::uint64_t name = 0, room = 0;
    if (!image.Locate(file.U32(nameRvas + i * 4), name, room)) continue;
    // The name must end inside its section.
    const auto* begin = reinterpret_cast<const char*>(file.data() + name);
    const void* end = std::memchr(begin, '\0', static_cast<std::size_t>(room));
    if (end == nullptr) continue;
    names.emplace(begin, static_cast<const char*>(end) - begin);
  }
  return names;
}

// More than the magic: the probe does not load on Windows, so no loader
// would turn a damaged DLL away later; a file whose headers or export
// directory cannot be read is not a plug-in here.
bool HasBinaryMagic(const std::string& path) { return ExportedFunctions(path).has_value(); }

}  // namespace variant_shim::probe
