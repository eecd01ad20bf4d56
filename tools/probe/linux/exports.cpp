// ELF: the dynamic symbol table, read from the ranges that the section
// headers name, and the identifier note, from those that the PT_NOTE program
// headers name, both through the one ELF reader (elf_file.h).

#include <cstring>
#include <iterator>

#include "platform/linux/identifier_note.h"
#include "tools/probe/exports.h"
#include "tools/probe/linux/elf_file.h"
#include "tools/probe/linux/identifier_note.h"
#include "variant_shim_exports.h"

namespace variant_shim::probe {

const char kBinaryFormat[] = "an ELF shared object";

const std::vector<std::string>& ShimEntries() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid.
  static const std::vector<std::string> entries(std::begin(kShimExports), std::end(kShimExports));
  return entries;
}

bool HasBinaryMagic(const std::string& path) {
  const std::optional<Bytes> magic = FileRanges(path).Read(0, SELFMAG);
  // Only the magic counts here: an ELF file of another class or byte order passes too, though
  // ElfFile refuses it.
  return magic && std::memcmp(magic->data(), ELFMAG, SELFMAG) == 0;
}

// Only an object of this process's own class (ElfFile).
std::optional<std::set<std::string>> ExportedFunctions(const std::string& path) {
  const ElfFile file(path);
  const std::optional<std::vector<ElfSectionHeader>> sections = file.Sections();
  if (!sections) return std::nullopt;
  std::set<std::string> names;
  for (const ElfSectionHeader& symbols : *sections) {
    if (symbols.sh_type != SHT_DYNSYM) continue;
    // sh_link is the index of the symbol table's string section, so it is checked before it is
    // used as one. A table that fails here makes the whole answer nothing, not a partial set.
    if (symbols.sh_entsize != sizeof(ElfSymbol) || symbols.sh_link >= sections->size()) return std::nullopt;
    const ElfSectionHeader& strings = (*sections)[symbols.sh_link];
    // Rounds down to whole symbols: with 24-byte entries, an sh_size of 50 gives 2, and 48 bytes
    // are read.
    const std::uint64_t count = symbols.sh_size / sizeof(ElfSymbol);
    const std::optional<Bytes> symbolBytes = file.Read(symbols.sh_offset, count * sizeof(ElfSymbol));
    const std::optional<Bytes> stringBytes = file.Contents(strings);
    if (!symbolBytes || !stringBytes) return std::nullopt;
    for (const ElfSymbol& symbol : ElfFile::Entries<ElfSymbol>(*symbolBytes)) {
      const unsigned binding = symbol.st_info >> 4;
      const unsigned type = symbol.st_info & 0xF;
      const unsigned visibility = symbol.st_other & 0x3;
      // Keeps the functions that this file defines and that others can bind to. An undefined
      // symbol is an import; local, hidden and internal ones stay inside the object. An st_info of
      // 0x12, for one, is binding 1 (global) and type 2 (function).
      if (symbol.st_shndx == SHN_UNDEF || type != STT_FUNC || (binding != STB_GLOBAL && binding != STB_WEAK) ||
          (visibility != STV_DEFAULT && visibility != STV_PROTECTED)) {
        continue;
      }
      // The name must end inside its string table.
      if (std::optional<std::string> name = ElfFile::StringAt(*stringBytes, symbol.st_name)) {
        names.insert(std::move(*name));
      }
    }
  }
  // An object without a dynamic symbol table gives an empty set, which differs from nothing: it
  // was read and exports no function.
  return names;
}

std::optional<std::string> IdentifierNoteOf(const std::string& path) {
  const ElfFile file(path);
  const std::optional<std::vector<ElfProgramHeader>> segments = file.Segments();
  if (!segments) return std::nullopt;
  for (const ElfProgramHeader& segment : *segments) {
    if (segment.p_type != PT_NOTE) continue;
    const std::optional<Bytes> notes = file.Contents(segment);
    // A file may have several PT_NOTE segments, so one that cannot be read does not end the
    // search.
    if (!notes) continue;
    if (const auto identifier = IdentifierInNotes(notes->data(), notes->size())) return std::string(*identifier);
  }
  return std::nullopt;
}

}  // namespace variant_shim::probe
