// Mach-O: what a binary exports, read from the file on any system. The probe
// on Apple reads with it (apple/exports.cpp); it holds nothing of Apple's
// headers, so that it builds and is tested everywhere.
//
// The reader takes this machine's 64-bit slice, of a thin file or of a
// universal one (32- or 64-bit fat table), and reads the export trie that the
// loader's symbol lookup uses (LC_DYLD_INFO / LC_DYLD_INFO_ONLY export_off,
// or LC_DYLD_EXPORTS_TRIE); a binary that names none, or an empty one, is read
// by its classic symbol table (LC_SYMTAB). It reads only the ranges that the
// headers name, each checked against the file and the slice and read
// through FileRanges, so at most kMaxRangeBytes (file_ranges.h); a binary
// that names a larger range is read as none of this machine, whatever size
// the file has; the names it gives are held to as many bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace variant_shim::probe {

// Apple's cpu_type_t values of the two machines a plug-in is built for.
inline constexpr std::uint32_t kMachOCpuX86_64 = 0x01000007;
inline constexpr std::uint32_t kMachOCpuArm64 = 0x0100000C;

// The longest name read. It bounds the export trie's walk, whose depth grows
// with the names it spells; a subtree below a longer name is left unread.
inline constexpr std::size_t kMachOMaxName = 64 * 1024;

// The functions that the `cpu` slice of the Mach-O file at `path` defines
// and exports, without the leading underscore of their symbol names, or
// nothing where the file cannot be read, holds no 64-bit slice of `cpu`, is
// malformed where the reader looks (a range outside the file or its slice, a
// load command that overruns the load commands, an export trie whose nodes
// loop, are shared or overrun the trie), names a range or names over the cap,
// or where the memory for them cannot be had.
// Re-exports (defined in another library), absolute and thread-local
// symbols are no functions of this binary and are left out; so are names of
// more than kMachOMaxName bytes, which no entry of ours comes near.
std::optional<std::set<std::string>> MachOExportedFunctions(const std::string& path, std::uint32_t cpu);

// True where the file starts with a thin Mach-O magic, 32- or 64-bit,
// little-endian as both machines' images are, or a fat one (FAT_MAGIC,
// FAT_MAGIC_64); false where it does not or cannot be read.
bool HasMachOMagic(const std::string& path);

}  // namespace variant_shim::probe
