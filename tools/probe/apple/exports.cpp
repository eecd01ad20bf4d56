// Mach-O: the external symbols of the symbol table (LC_SYMTAB) of this
// machine's slice, thin or inside a universal (fat) file. The structures are
// the system's own, from <mach-o/loader.h>, <mach-o/nlist.h> and
// <mach-o/fat.h>.

#include <libkern/OSByteOrder.h>
#include <mach-o/fat.h>
#include <mach-o/loader.h>
#include <mach-o/nlist.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/probe/exports.h"
#include "variant_shim_exports.h"

namespace variant_shim::probe {
namespace {

#if defined(__arm64__) || defined(__aarch64__)
constexpr cpu_type_t kOwnCpu = CPU_TYPE_ARM64;
#else
constexpr cpu_type_t kOwnCpu = CPU_TYPE_X86_64;
#endif

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Holds(const std::vector<unsigned char>& file, std::uint64_t offset, std::uint64_t size) {
  return offset <= file.size() && size <= file.size() - offset;
}

template <typename T>
T Read(const std::vector<unsigned char>& file, std::uint64_t offset) {  // where Holds(offset, sizeof(T))
  T value;
  std::memcpy(&value, file.data() + offset, sizeof value);
  return value;
}

// Where this machine's 64-bit image starts in the file, or nothing.
std::optional<std::uint64_t> OwnSlice(const std::vector<unsigned char>& file) {
  if (!Holds(file, 0, sizeof(std::uint32_t))) return std::nullopt;
  const auto magic = Read<std::uint32_t>(file, 0);
  if (magic == MH_MAGIC_64) return 0;
  if (OSSwapBigToHostInt32(magic) != FAT_MAGIC || !Holds(file, 0, sizeof(fat_header))) return std::nullopt;
  const std::uint32_t count = OSSwapBigToHostInt32(Read<fat_header>(file, 0).nfat_arch);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t at = sizeof(fat_header) + std::uint64_t{i} * sizeof(fat_arch);
    if (!Holds(file, at, sizeof(fat_arch))) return std::nullopt;
    const auto arch = Read<fat_arch>(file, at);
    if (static_cast<cpu_type_t>(OSSwapBigToHostInt32(static_cast<std::uint32_t>(arch.cputype))) == kOwnCpu) {
      return OSSwapBigToHostInt32(arch.offset);
    }
  }
  return std::nullopt;
}

}  // namespace

const char kBinaryFormat[] = "a Mach-O bundle";

const std::vector<std::string>& ShimEntries() {
  static const std::vector<std::string> entries(std::begin(kShimExports), std::end(kShimExports));
  return entries;
}

bool HasBinaryMagic(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::uint32_t magic = 0;
  if (!in.read(reinterpret_cast<char*>(&magic), sizeof magic)) return false;
  return magic == MH_MAGIC_64 || magic == MH_MAGIC || OSSwapBigToHostInt32(magic) == FAT_MAGIC;
}

std::optional<std::set<std::string>> ExportedFunctions(const std::string& path) {
  const std::vector<unsigned char> file = ReadAll(path);
  const std::optional<std::uint64_t> base = OwnSlice(file);
  if (!base || !Holds(file, *base, sizeof(mach_header_64))) return std::nullopt;
  const auto header = Read<mach_header_64>(file, *base);
  if (header.magic != MH_MAGIC_64 || header.cputype != kOwnCpu) return std::nullopt;

  std::set<std::string> names;
  std::uint64_t at = *base + sizeof(mach_header_64);
  for (std::uint32_t i = 0; i < header.ncmds; ++i) {
    if (!Holds(file, at, sizeof(load_command))) return std::nullopt;
    const auto command = Read<load_command>(file, at);
    if (command.cmdsize < sizeof(load_command) || !Holds(file, at, command.cmdsize)) return std::nullopt;
    if (command.cmd == LC_SYMTAB && command.cmdsize >= sizeof(symtab_command)) {
      const auto table = Read<symtab_command>(file, at);
      const std::uint64_t symbols = *base + table.symoff;
      const std::uint64_t strings = *base + table.stroff;
      if (!Holds(file, symbols, std::uint64_t{table.nsyms} * sizeof(nlist_64)) ||
          !Holds(file, strings, table.strsize)) {
        return std::nullopt;
      }
      for (std::uint32_t s = 0; s < table.nsyms; ++s) {
        const auto symbol = Read<nlist_64>(file, symbols + std::uint64_t{s} * sizeof(nlist_64));
        const bool exported = (symbol.n_type & N_STAB) == 0 && (symbol.n_type & N_EXT) != 0 &&
                              (symbol.n_type & N_PEXT) == 0 && (symbol.n_type & N_TYPE) == N_SECT;
        if (!exported || symbol.n_un.n_strx >= table.strsize) continue;
        const auto* begin = reinterpret_cast<const char*>(file.data() + strings + symbol.n_un.n_strx);
        const void* end = std::memchr(begin, '\0', table.strsize - symbol.n_un.n_strx);
        if (end == nullptr || *begin != '_') continue;  // C names carry one leading underscore
        names.emplace(begin + 1, static_cast<const char*>(end) - begin - 1);
      }
    }
    at += command.cmdsize;
  }
  return names;
}

}  // namespace variant_shim::probe
