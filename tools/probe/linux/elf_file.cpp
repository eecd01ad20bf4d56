/*
 * Checks in the constructor that a file is ELF of this process's class and byte order, and keeps
 * its header only then. Sections and Segments find their tables through that header and fail
 * without it, whereas Contents reads straight from the range that a section or segment header
 * names. A read that fails comes back as an empty optional, not as an exception or a shorter
 * result.
 */
#include "tools/probe/linux/elf_file.h"

#include <cstring>

namespace variant_shim::probe {
namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kElfData = ELFDATA2LSB;
#else
constexpr unsigned char kElfData = ELFDATA2MSB;
#endif
constexpr unsigned char kOwnClass = kElf64 ? ELFCLASS64 : ELFCLASS32;

// The `count` headers of type T at `offset`, each `size` bytes as the file
// header says: none where the file has no such table.
template <typename T>
std::optional<std::vector<T>> HeaderTable(const FileRanges& file, std::uint64_t offset, std::uint64_t count,
                                          std::uint64_t size) {
  // An absent table is a success with no entries, so a caller can tell it from one that could not
  // be read.
  if (offset == 0 || count == 0) return std::vector<T>();
  // Entries steps by sizeof(T), so a table with another stride would be cut in the wrong places.
  if (size != sizeof(T)) return std::nullopt;
  // Both callers take `count` from a 16-bit header field, so the product cannot overflow.
  const std::optional<Bytes> table = file.Read(offset, count * sizeof(T));
  if (!table) return std::nullopt;
  return ElfFile::Entries<T>(*table);
}

}  // namespace

ElfFile::ElfFile(const std::string& path) : file_(path) {
  const std::optional<Bytes> ident = file_.Read(0, EI_NIDENT);
  if (!ident || std::memcmp(ident->data(), ELFMAG, SELFMAG) != 0 || (*ident)[EI_DATA] != kElfData ||
      (*ident)[EI_CLASS] != kOwnClass) {
    // header_ stays empty, which is what ok() tests.
    return;
  }
  header_ = file_.ReadValue<ElfHeader>(0);
}

std::optional<std::vector<ElfSectionHeader>> ElfFile::Sections() const {
  if (!ok()) return std::nullopt;
  return HeaderTable<ElfSectionHeader>(file_, header_->e_shoff, header_->e_shnum, header_->e_shentsize);
}

std::optional<std::vector<ElfProgramHeader>> ElfFile::Segments() const {
  if (!ok()) return std::nullopt;
  return HeaderTable<ElfProgramHeader>(file_, header_->e_phoff, header_->e_phnum, header_->e_phentsize);
}

std::optional<Bytes> ElfFile::Contents(const ElfSectionHeader& section) const {
  return file_.Read(section.sh_offset, section.sh_size);
}

std::optional<Bytes> ElfFile::Contents(const ElfProgramHeader& segment) const {
  return file_.Read(segment.p_offset, segment.p_filesz);
}

std::optional<std::string> ElfFile::StringAt(const Bytes& table, std::uint64_t index) {
  // This also keeps table.size() - index below from wrapping, and refuses an empty table.
  if (index >= table.size()) return std::nullopt;
  const auto* begin = reinterpret_cast<const char*>(table.data() + index);
  const void* end = std::memchr(begin, '\0', table.size() - index);
  if (end == nullptr) return std::nullopt;
  return std::string(begin, static_cast<const char*>(end) - begin);
}

}  // namespace variant_shim::probe
