#include "bench/elf_sections.h"

#include "tools/probe/linux/elf_file.h"

namespace variant_shim::bench {
namespace {

using probe::Bytes;
using probe::ElfDynamic;
using probe::ElfFile;
using probe::ElfRela;
using probe::ElfSectionHeader;
using probe::ElfSymbol;

// The string at `index` of the table that `table` (a section) holds; empty
// where there is none.
std::string StringIn(const std::optional<Bytes>& table, std::uint64_t index) {
  return table ? ElfFile::StringAt(*table, index).value_or(std::string()) : std::string();
}

}  // namespace

std::optional<ElfSummary> ReadElfSummary(const std::string& path) {
  const ElfFile file(path);
  const std::optional<std::vector<ElfSectionHeader>> shdrs = file.Sections();
  if (!shdrs || file.header().e_shstrndx >= shdrs->size()) return std::nullopt;
  const std::optional<Bytes> names = file.Contents((*shdrs)[file.header().e_shstrndx]);

  ElfSummary summary;
  summary.fileSize = file.size();
  const ElfSectionHeader* dynamic = nullptr;
  const ElfSectionHeader* initArray = nullptr;
  const ElfSectionHeader* symtab = nullptr;
  std::vector<const ElfSectionHeader*> relocations;
  for (const ElfSectionHeader& s : *shdrs) {
    if (s.sh_type == SHT_NULL) continue;
    ElfSection section;
    section.name = StringIn(names, s.sh_name);
    section.size = s.sh_size;
    section.allocated = (s.sh_flags & SHF_ALLOC) != 0;
    if (s.sh_type == SHT_DYNAMIC) dynamic = &s;
    if (s.sh_type == SHT_INIT_ARRAY) initArray = &s;
    if (s.sh_type == SHT_SYMTAB) symtab = &s;
    if (s.sh_type == SHT_RELA) relocations.push_back(&s);
    summary.sections.push_back(std::move(section));
  }

  if (dynamic != nullptr && dynamic->sh_link < shdrs->size()) {
    const std::optional<Bytes> strings = file.Contents((*shdrs)[dynamic->sh_link]);
    const std::optional<Bytes> entries = file.Contents(*dynamic);
    for (const ElfDynamic& entry : entries ? ElfFile::Entries<ElfDynamic>(*entries) : std::vector<ElfDynamic>()) {
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag == DT_NEEDED) summary.needed.push_back(StringIn(strings, entry.d_un.d_val));
      if (entry.d_tag == DT_INIT) summary.hasInitFunction = true;
    }
  }

  // A shared object's .init_array slots hold relative relocations: the
  // addend is the function's address, which the static symbol table names.
  if (initArray == nullptr) return summary;
  std::vector<ElfSymbol> symbols;
  std::optional<Bytes> symbolNames;
  if (symtab != nullptr && symtab->sh_link < shdrs->size()) {
    if (const std::optional<Bytes> table = file.Contents(*symtab)) symbols = ElfFile::Entries<ElfSymbol>(*table);
    symbolNames = file.Contents((*shdrs)[symtab->sh_link]);
  }
  for (const ElfSectionHeader* rela : relocations) {
    const std::optional<Bytes> table = file.Contents(*rela);
    for (const ElfRela& r : table ? ElfFile::Entries<ElfRela>(*table) : std::vector<ElfRela>()) {
      if (r.r_offset < initArray->sh_addr || r.r_offset >= initArray->sh_addr + initArray->sh_size) continue;
      std::string name = "0x" + std::to_string(r.r_addend);
      for (const ElfSymbol& sym : symbols) {
        if ((sym.st_info & 0xF) == STT_FUNC && sym.st_value == static_cast<std::uint64_t>(r.r_addend)) {
          name = StringIn(symbolNames, sym.st_name);
          break;
        }
      }
      summary.initializers.push_back(name);
    }
  }
  return summary;
}

}  // namespace variant_shim::bench
