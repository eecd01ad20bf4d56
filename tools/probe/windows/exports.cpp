// PE: the export directory of a DLL, read from the ranges that its headers
// name. The layout is that of the PE/COFF format: the DOS header's e_lfanew
// at 0x3C leads to "PE\0\0", the COFF file header and the optional header,
// whose first data directory is the export table; the section table maps its
// relative virtual addresses (RVAs) to file offsets. Every range is checked
// against the file's size and the read cap (file_ranges.h), so a damaged DLL
// reads as "not a binary of this machine", never out of bounds.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/probe/exports.h"
#include "tools/probe/file_ranges.h"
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

// Little-endian fields of bytes read from the file; call only where the
// field lies inside `bytes`.
std::uint16_t U16(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}
std::uint32_t U32(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(U16(bytes, at)) | (static_cast<std::uint32_t>(U16(bytes, at + 2)) << 16);
}

struct Section {
  std::uint32_t virtualAddress;
  std::uint32_t rawSize;
  std::uint32_t rawOffset;
};

// The headers of a PE image of this machine, and the reading of its RVAs.
class Image {
 public:
  explicit Image(const FileRanges& file) : file_(file) {}

  bool Read() {
    const std::optional<Bytes> dos = file_.Read(0, 0x40);
    if (!dos || U16(*dos, 0) != 0x5A4D) return false;  // "MZ"
    const std::uint64_t pe = U32(*dos, 0x3C);
    constexpr std::uint64_t kFileHeader = 4, kFileHeaderSize = 20;
    const std::optional<Bytes> headers = file_.Read(pe, kFileHeader + kFileHeaderSize);
    if (!headers || U32(*headers, 0) != 0x00004550) return false;  // "PE\0\0"
    if (U16(*headers, kFileHeader) != kOwnMachine) return false;
    const std::uint64_t sectionCount = U16(*headers, kFileHeader + 2);
    const std::uint64_t optionalSize = U16(*headers, kFileHeader + 16);
    const std::uint64_t optionalAt = pe + kFileHeader + kFileHeaderSize;
    const std::optional<Bytes> optional = file_.Read(optionalAt, optionalSize);
    if (!optional || optionalSize < 2 || U16(*optional, 0) != kOwnOptionalMagic) return false;
    // NumberOfRvaAndSizes and the data directories follow the fields of fixed
    // size, which are 16 bytes longer in PE32+ (64-bit ImageBase and stacks).
    const std::size_t directoryCountAt = kOwnOptionalMagic == 0x20B ? 108 : 92;
    if (optionalSize < directoryCountAt + 4) return false;
    const std::uint64_t directoryCount = U32(*optional, directoryCountAt);
    const std::size_t directories = directoryCountAt + 4;
    if (directoryCount >= 1 && directories + 8 <= optionalSize) {
      exportRva_ = U32(*optional, directories);
      exportSize_ = U32(*optional, directories + 4);
    }
    std::optional<Bytes> table = file_.Read(optionalAt + optionalSize, sectionCount * kSectionSize);
    if (!table) return false;
    sections_ = std::move(*table);
    return true;
  }

  std::uint32_t exportRva() const { return exportRva_; }
  std::uint32_t exportSize() const { return exportSize_; }

  // The file offset of `rva` and how many bytes of its section lie in the
  // file from there on, or false where no section holds it in the file.
  bool Locate(std::uint32_t rva, std::uint64_t& offset, std::uint64_t& room) const {
    for (std::size_t at = 0; at < sections_.size(); at += kSectionSize) {
      const Section s{U32(sections_, at + 12), U32(sections_, at + 16), U32(sections_, at + 20)};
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

  // The `count` elements of `size` bytes at `rva`, all inside one section
  // and the file; or nothing.
  std::optional<Bytes> ReadArray(std::uint32_t rva, std::uint64_t count, std::uint64_t size) const {
    std::uint64_t offset = 0, room = 0;
    if (!Locate(rva, offset, room) || count > room / size) return std::nullopt;
    return file_.Read(offset, count * size);
  }

 private:
  static constexpr std::size_t kSectionSize = 40;
  const FileRanges& file_;
  Bytes sections_;
  std::uint32_t exportRva_ = 0;
  std::uint32_t exportSize_ = 0;
};

// The export names, each read where its RVA leads. Names lie mostly side by
// side, so one read serves many: the last window read is kept, and a name
// that does not end inside it starts a new one. A name longer than a window
// is not taken.
class NameReader {
 public:
  explicit NameReader(const FileRanges& file) : file_(file) {}

  // The name at file offset `offset`, which must end within `room` bytes.
  std::optional<std::string> At(std::uint64_t offset, std::uint64_t room) {
    if (const auto name = FromWindow(offset, room)) return name;
    std::optional<Bytes> window = file_.Read(offset, std::min(room, kWindowBytes));
    if (!window) return std::nullopt;
    window_ = std::move(*window);
    windowAt_ = offset;
    return FromWindow(offset, room);
  }

 private:
  static constexpr std::uint64_t kWindowBytes = 64 * 1024;

  std::optional<std::string> FromWindow(std::uint64_t offset, std::uint64_t room) const {
    if (offset < windowAt_ || offset - windowAt_ >= window_.size()) return std::nullopt;
    const std::size_t into = static_cast<std::size_t>(offset - windowAt_);
    const std::size_t span = static_cast<std::size_t>(std::min<std::uint64_t>(room, window_.size() - into));
    const auto* begin = reinterpret_cast<const char*>(window_.data() + into);
    const void* end = std::memchr(begin, '\0', span);
    if (end == nullptr) return std::nullopt;
    return std::string(begin, static_cast<const char*>(end));
  }

  const FileRanges& file_;
  Bytes window_;
  std::uint64_t windowAt_ = 0;
};

}  // namespace

const char kBinaryFormat[] = "a Windows DLL (PE)";

const std::vector<std::string>& ShimEntries() {
  static const std::vector<std::string> entries(std::begin(kShimExportsWindows), std::end(kShimExportsWindows));
  return entries;
}

// The names in the export directory whose address lies in the image and not
// inside the export directory itself: an address there is a forwarder
// ("OTHER.Name"), whose code another DLL holds, and the shim does not take a
// forwarded QVPluginMain as the main DLL's own.
std::optional<std::set<std::string>> ExportedFunctions(const std::string& path) {
  const FileRanges file(path);
  Image image(file);
  if (!image.Read()) return std::nullopt;
  std::set<std::string> names;
  if (image.exportRva() == 0) return names;
  constexpr std::uint64_t kDirectorySize = 40;
  const std::optional<Bytes> directory = image.ReadArray(image.exportRva(), 1, kDirectorySize);
  if (!directory) return std::nullopt;
  const std::uint32_t functionCount = U32(*directory, 20);
  const std::uint32_t nameCount = U32(*directory, 24);
  const std::optional<Bytes> functions = image.ReadArray(U32(*directory, 28), functionCount, 4);
  const std::optional<Bytes> nameRvas = image.ReadArray(U32(*directory, 32), nameCount, 4);
  const std::optional<Bytes> ordinals = image.ReadArray(U32(*directory, 36), nameCount, 2);
  if (!functions || !nameRvas || !ordinals) return std::nullopt;
  const std::uint64_t forwardersBegin = image.exportRva();
  const std::uint64_t forwardersEnd = forwardersBegin + image.exportSize();
  NameReader reader(file);
  for (std::size_t i = 0; i < nameCount; ++i) {
    const std::uint32_t index = U16(*ordinals, i * 2);
    if (index >= functionCount) continue;
    const std::uint32_t address = U32(*functions, std::size_t{index} * 4);
    if (address == 0 || (address >= forwardersBegin && address < forwardersEnd)) continue;
    std::uint64_t name = 0, room = 0;
    if (!image.Locate(U32(*nameRvas, i * 4), name, room)) continue;
    // The name must end inside its section.
    if (std::optional<std::string> text = reader.At(name, room)) names.insert(std::move(*text));
  }
  return names;
}

// The DOS header's magic, "MZ": the loader tells the rest.
bool HasBinaryMagic(const std::string& path) {
  const std::optional<Bytes> magic = FileRanges(path).Read(0, 2);
  return magic && (*magic)[0] == 'M' && (*magic)[1] == 'Z';
}

}  // namespace variant_shim::probe
