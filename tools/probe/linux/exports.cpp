// ELF: the dynamic symbol table, read from the ranges that the section
// headers name, and the identifier note, from those that the PT_NOTE program
// headers name. One reader serves both word sizes; the file's class picks it,
// and the byte order must be this machine's.

#include <elf.h>

#include <cstring>
#include <iterator>

#include "platform/linux/identifier_note.h"
#include "tools/probe/exports.h"
#include "tools/probe/file_ranges.h"
#include "tools/probe/linux/identifier_note.h"
#include "variant_shim_exports.h"

namespace variant_shim::probe {
namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kElfData = ELFDATA2LSB;
#else
constexpr unsigned char kElfData = ELFDATA2MSB;
#endif

// The types of one ELF class. st_info and st_other have the same layout in
// both classes: binding in the high nibble, type in the low one, visibility
// in the two low bits of st_other.
struct Elf32 {
  using Ehdr = Elf32_Ehdr;
  using Phdr = Elf32_Phdr;
  using Shdr = Elf32_Shdr;
  using Sym = Elf32_Sym;
};
struct Elf64 {
  using Ehdr = Elf64_Ehdr;
  using Phdr = Elf64_Phdr;
  using Shdr = Elf64_Shdr;
  using Sym = Elf64_Sym;
};

template <typename Elf>
std::optional<std::set<std::string>> DynamicFunctions(const FileRanges& file) {
  using Ehdr = typename Elf::Ehdr;
  using Shdr = typename Elf::Shdr;
  using Sym = typename Elf::Sym;
  const std::optional<Ehdr> header = file.ReadValue<Ehdr>(0);
  if (!header) return std::nullopt;
  std::set<std::string> names;
  if (header->e_shoff == 0 || header->e_shnum == 0) return names;
  if (header->e_shentsize != sizeof(Shdr)) return std::nullopt;
  const std::optional<Bytes> table = file.Read(header->e_shoff, std::uint64_t{header->e_shnum} * sizeof(Shdr));
  if (!table) return std::nullopt;
  const auto section = [&](std::size_t i) { return ValueAt<Shdr>(*table, i * sizeof(Shdr)); };

  for (std::size_t i = 0; i < header->e_shnum; ++i) {
    const Shdr symbols = section(i);
    if (symbols.sh_type != SHT_DYNSYM) continue;
    if (symbols.sh_entsize != sizeof(Sym) || symbols.sh_link >= header->e_shnum) return std::nullopt;
    const Shdr strings = section(symbols.sh_link);
    const std::uint64_t count = symbols.sh_size / sizeof(Sym);
    const std::optional<Bytes> symbolBytes = file.Read(symbols.sh_offset, count * sizeof(Sym));
    const std::optional<Bytes> stringBytes = file.Read(strings.sh_offset, strings.sh_size);
    if (!symbolBytes || !stringBytes) return std::nullopt;
    for (std::size_t s = 0; s < count; ++s) {
      const auto symbol = ValueAt<Sym>(*symbolBytes, s * sizeof(Sym));
      const unsigned binding = symbol.st_info >> 4;
      const unsigned type = symbol.st_info & 0xF;
      const unsigned visibility = symbol.st_other & 0x3;
      if (symbol.st_shndx == SHN_UNDEF || type != STT_FUNC || (binding != STB_GLOBAL && binding != STB_WEAK) ||
          (visibility != STV_DEFAULT && visibility != STV_PROTECTED) || symbol.st_name >= stringBytes->size()) {
        continue;
      }
      // The name must end inside its string table.
      const auto* begin = reinterpret_cast<const char*>(stringBytes->data() + symbol.st_name);
      const std::size_t room = stringBytes->size() - symbol.st_name;
      const void* end = std::memchr(begin, '\0', room);
      if (end == nullptr) continue;
      names.emplace(begin, static_cast<const char*>(end) - begin);
    }
  }
  return names;
}

template <typename Elf>
std::optional<std::string> IdentifierNote(const FileRanges& file) {
  using Ehdr = typename Elf::Ehdr;
  using Phdr = typename Elf::Phdr;
  const std::optional<Ehdr> header = file.ReadValue<Ehdr>(0);
  if (!header || header->e_phoff == 0 || header->e_phentsize != sizeof(Phdr)) return std::nullopt;
  const std::optional<Bytes> table = file.Read(header->e_phoff, std::uint64_t{header->e_phnum} * sizeof(Phdr));
  if (!table) return std::nullopt;
  for (std::size_t i = 0; i < header->e_phnum; ++i) {
    const auto segment = ValueAt<Phdr>(*table, i * sizeof(Phdr));
    if (segment.p_type != PT_NOTE) continue;
    const std::optional<Bytes> notes = file.Read(segment.p_offset, segment.p_filesz);
    if (!notes) continue;
    if (const auto identifier = IdentifierInNotes(notes->data(), notes->size())) return std::string(*identifier);
  }
  return std::nullopt;
}

// The file's class where it is an ELF file of this machine's byte order and
// of this process's own class (the loader would refuse the other one, so
// nothing of it can reach a host here); nothing otherwise.
std::optional<unsigned char> OwnClass(const FileRanges& file) {
  const std::optional<Bytes> ident = file.Read(0, EI_NIDENT);
  if (!ident) return std::nullopt;
  constexpr unsigned char kOwnClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  if (std::memcmp(ident->data(), ELFMAG, SELFMAG) != 0 || (*ident)[EI_DATA] != kElfData ||
      (*ident)[EI_CLASS] != kOwnClass) {
    return std::nullopt;
  }
  return kOwnClass;
}

}  // namespace

const char kBinaryFormat[] = "an ELF shared object";

const std::vector<std::string>& ShimEntries() {
  static const std::vector<std::string> entries(std::begin(kShimExports), std::end(kShimExports));
  return entries;
}

bool HasBinaryMagic(const std::string& path) {
  const std::optional<Bytes> magic = FileRanges(path).Read(0, SELFMAG);
  return magic && std::memcmp(magic->data(), ELFMAG, SELFMAG) == 0;
}

// Only an object of this process's own class (OwnClass).
std::optional<std::set<std::string>> ExportedFunctions(const std::string& path) {
  const FileRanges file(path);
  const std::optional<unsigned char> elfClass = OwnClass(file);
  if (!elfClass) return std::nullopt;
  return *elfClass == ELFCLASS64 ? DynamicFunctions<Elf64>(file) : DynamicFunctions<Elf32>(file);
}

std::optional<std::string> IdentifierNoteOf(const std::string& path) {
  const FileRanges file(path);
  const std::optional<unsigned char> elfClass = OwnClass(file);
  if (!elfClass) return std::nullopt;
  return *elfClass == ELFCLASS64 ? IdentifierNote<Elf64>(file) : IdentifierNote<Elf32>(file);
}

}  // namespace variant_shim::probe
