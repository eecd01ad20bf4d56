// What an ELF shared object carries: its sections, the objects it needs, and
// the functions the loader runs when it is loaded. Read from the file itself,
// so the report needs no binutils, by the probe's ELF reader
// (tools/probe/linux/elf_file.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace variant_shim::bench {

struct ElfSection {
  std::string name;
  std::uint64_t size = 0;
  bool allocated = false;  // SHF_ALLOC: part of the loaded image
};

struct ElfSummary {
  std::vector<ElfSection> sections;
  std::vector<std::string> needed;        // DT_NEEDED, in order
  std::vector<std::string> initializers;  // .init_array entries, by symbol name
  bool hasInitFunction = false;           // DT_INIT (the toolchain's _init)
  std::uint64_t fileSize = 0;
};

// Nothing where the file cannot be read, or is no ELF file of this
// process's class and this machine's byte order.
std::optional<ElfSummary> ReadElfSummary(const std::string& path);

}  // namespace variant_shim::bench
