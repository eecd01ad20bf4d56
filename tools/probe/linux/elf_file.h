// An ELF file read by the ranges its headers name (file_ranges.h), never
// whole: the one ELF reader of the tree, for the probe's exports and
// identifier note and for the benchmarks' sections, needed objects and
// initialisers. Only a file of this process's own class and of this
// machine's byte order is read: the loader takes no other, so nothing of
// another can reach a host here.
#pragma once

#include <elf.h>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tools/probe/file_ranges.h"

namespace variant_shim::probe {

// The types of this process's own ELF class. st_info and st_other have the
// same layout in both classes: binding in the high nibble, type in the low
// one, visibility in the two low bits of st_other.
inline constexpr bool kElf64 = sizeof(void*) == 8;
using ElfHeader = std::conditional_t<kElf64, Elf64_Ehdr, Elf32_Ehdr>;
using ElfSectionHeader = std::conditional_t<kElf64, Elf64_Shdr, Elf32_Shdr>;
using ElfProgramHeader = std::conditional_t<kElf64, Elf64_Phdr, Elf32_Phdr>;
using ElfSymbol = std::conditional_t<kElf64, Elf64_Sym, Elf32_Sym>;
using ElfDynamic = std::conditional_t<kElf64, Elf64_Dyn, Elf32_Dyn>;
using ElfRela = std::conditional_t<kElf64, Elf64_Rela, Elf32_Rela>;

// Not for use from several threads at once (FileRanges).
class ElfFile {
 public:
  // A path that names no such file, or one whose header cannot be read,
  // gives an object that is not ok() and whose reads all fail.
  explicit ElfFile(const std::string& path);

  bool ok() const { return header_.has_value(); }
  // Only where ok().
  const ElfHeader& header() const { return *header_; }
  std::uint64_t size() const { return file_.size(); }

  // The section headers: none where the file has no table of them; nothing
  // where its entries are not of this class's size or it cannot be read.
  std::optional<std::vector<ElfSectionHeader>> Sections() const;
  // The program headers, as Sections.
  std::optional<std::vector<ElfProgramHeader>> Segments() const;

  // The bytes that a section, or a segment, holds in the file.
  std::optional<Bytes> Contents(const ElfSectionHeader& section) const;
  std::optional<Bytes> Contents(const ElfProgramHeader& segment) const;
  // The `count` bytes at `offset` (FileRanges::Read).
  std::optional<Bytes> Read(std::uint64_t offset, std::uint64_t count) const { return file_.Read(offset, count); }

  // The entries of type T that `table` holds whole, in order.
  template <typename T>
  static std::vector<T> Entries(const Bytes& table) {
    std::vector<T> entries;
    for (std::size_t at = 0; table.size() - at >= sizeof(T); at += sizeof(T)) entries.push_back(ValueAt<T>(table, at));
    return entries;
  }

  // The string at `index` of the string table `table`; nothing where it
  // does not end inside the table.
  static std::optional<std::string> StringAt(const Bytes& table, std::uint64_t index);

 private:
  FileRanges file_;
  std::optional<ElfHeader> header_;
};

}  // namespace variant_shim::probe
