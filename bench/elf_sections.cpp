/*
 * Loads a whole ELF file into memory and picks its section list, needed libraries and initializer
 * names out of the raw bytes. Structures are copied out by ReadAt and names by StringAt, both of
 * which check their bounds against the image. A bad identification or section header table gives
 * nullopt, while a table cut short later on only ends its own list early.
 */
#include "elf_sections.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace variant_shim::bench {
namespace {

template <typename T>
bool ReadAt(const std::string& image, std::uint64_t offset, T& out) {
  // The offset is compared first so that the subtraction cannot wrap. In a 100-byte image, a
  // 64-byte header at offset 60 is refused because only 40 bytes remain. The memcpy below also
  // copes with offsets that are not aligned for T.
  if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, image.data() + offset, sizeof(T));
  return true;
}

std::string StringAt(const std::string& image, std::uint64_t tableOffset, std::uint64_t tableSize,
                     std::uint64_t index) {
  if (index >= tableSize || tableOffset > image.size() || tableSize > image.size() - tableOffset) return std::string();
  const char* begin = image.data() + tableOffset + index;
  // The length is capped at the end of the table, so a last string without a terminator does not
  // run on into other data.
  return std::string(begin, strnlen(begin, tableSize - index));
}

}  // namespace

std::optional<ElfSummary> ReadElfSummary(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  Elf64_Ehdr header{};
  if (!ReadAt(image, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB) {
    return std::nullopt;
  }
  // Filled once and never resized, because the section pointers collected below point into it.
  std::vector<Elf64_Shdr> shdrs(header.e_shnum);
  for (std::size_t i = 0; i < shdrs.size(); ++i) {
    if (!ReadAt(image, header.e_shoff + i * sizeof(Elf64_Shdr), shdrs[i])) return std::nullopt;
  }
  if (header.e_shstrndx >= shdrs.size()) return std::nullopt;
  const Elf64_Shdr& names = shdrs[header.e_shstrndx];

  ElfSummary summary;
  summary.fileSize = image.size();
  const Elf64_Shdr* dynamic = nullptr;
  const Elf64_Shdr* initArray = nullptr;
  const Elf64_Shdr* symtab = nullptr;
  std::vector<const Elf64_Shdr*> relocations;
  for (const Elf64_Shdr& s : shdrs) {
    if (s.sh_type == SHT_NULL) continue;
    ElfSection section;
    section.name = StringAt(image, names.sh_offset, names.sh_size, s.sh_name);
    // For a section such as .bss this is its size in memory, which takes up no bytes in the file.
    section.size = s.sh_size;
    section.allocated = (s.sh_flags & SHF_ALLOC) != 0;
    if (s.sh_type == SHT_DYNAMIC) dynamic = &s;
    if (s.sh_type == SHT_INIT_ARRAY) initArray = &s;
    if (s.sh_type == SHT_SYMTAB) symtab = &s;
    if (s.sh_type == SHT_RELA) relocations.push_back(&s);
    summary.sections.push_back(std::move(section));
  }

  if (dynamic != nullptr && dynamic->sh_link < shdrs.size()) {
    const Elf64_Shdr& strings = shdrs[dynamic->sh_link];
    // Only whole entries are read: with 16-byte entries and a size of 40, those at 0 and 16 are
    // read and the last 8 bytes are ignored.
    for (std::uint64_t off = 0; off + sizeof(Elf64_Dyn) <= dynamic->sh_size; off += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry{};
      if (!ReadAt(image, dynamic->sh_offset + off, entry) || entry.d_tag == DT_NULL) break;
      if (entry.d_tag == DT_NEEDED) {
        summary.needed.push_back(StringAt(image, strings.sh_offset, strings.sh_size, entry.d_un.d_val));
      }
      if (entry.d_tag == DT_INIT) summary.hasInitFunction = true;
    }
  }

  // A shared object's .init_array slots hold relative relocations: the
  // addend is the function's address, which the static symbol table names.
  if (initArray != nullptr) {
    for (const Elf64_Shdr* rela : relocations) {
      for (std::uint64_t off = 0; off + sizeof(Elf64_Rela) <= rela->sh_size; off += sizeof(Elf64_Rela)) {
        Elf64_Rela r{};
        if (!ReadAt(image, rela->sh_offset + off, r)) break;
        // Keeps only relocations whose target lies inside the array. For an array at 0x3000 of 16
        // bytes, 0x3008 is kept and 0x3010, one past the end, is skipped.
        if (r.r_offset < initArray->sh_addr || r.r_offset >= initArray->sh_addr + initArray->sh_size) continue;
        std::string name = "0x" + std::to_string(r.r_addend);
        if (symtab != nullptr && symtab->sh_link < shdrs.size()) {
          const Elf64_Shdr& strings = shdrs[symtab->sh_link];
          for (std::uint64_t so = 0; so + sizeof(Elf64_Sym) <= symtab->sh_size; so += sizeof(Elf64_Sym)) {
            Elf64_Sym sym{};
            if (!ReadAt(image, symtab->sh_offset + so, sym)) break;
            // The first function symbol at this address wins, so aliases of one function give a
            // single name.
            if (ELF64_ST_TYPE(sym.st_info) == STT_FUNC && sym.st_value == static_cast<std::uint64_t>(r.r_addend)) {
              name = StringAt(image, strings.sh_offset, strings.sh_size, sym.st_name);
              break;
            }
          }
        }
        // The order is that of the relocation entries, not sorted by slot address.
        summary.initializers.push_back(name);
      }
    }
  }
  return summary;
}

}  // namespace variant_shim::bench
