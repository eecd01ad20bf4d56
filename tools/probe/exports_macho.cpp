// The Mach-O reader. The layouts below are Apple's documented ones (the
// mach_header_64, fat, load command, nlist_64 and export trie formats),
// declared here for their field order and sizes only: every field is read
// byte by byte in the file's own order, little-endian for the thin image and
// big-endian for the fat table, whatever this machine's order is.

#include "tools/probe/exports_macho.h"

#include "tools/probe/file_ranges.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace variant_shim::probe {
namespace {

constexpr std::uint32_t kMhMagic = 0xFEEDFACE;     // mach_header, 32-bit
constexpr std::uint32_t kMhMagic64 = 0xFEEDFACF;   // mach_header_64
constexpr std::uint32_t kFatMagic = 0xCAFEBABE;    // fat_header with fat_arch entries
constexpr std::uint32_t kFatMagic64 = 0xCAFEBABF;  // fat_header with fat_arch_64 entries

constexpr std::uint32_t kLcSymtab = 0x2;
constexpr std::uint32_t kLcDyldInfo = 0x22;
constexpr std::uint32_t kLcDyldInfoOnly = 0x80000022;
constexpr std::uint32_t kLcDyldExportsTrie = 0x80000033;

// nlist_64.n_type
constexpr unsigned kNStab = 0xE0;
constexpr unsigned kNPrivateExternal = 0x10;
constexpr unsigned kNTypeMask = 0x0E;
constexpr unsigned kNSection = 0x0E;
constexpr unsigned kNExternal = 0x01;

// The export trie's terminal flags.
constexpr std::uint64_t kExportKindMask = 0x03;  // 0 regular, 1 thread-local, 2 absolute
constexpr std::uint64_t kExportKindRegular = 0x00;
constexpr std::uint64_t kExportReexport = 0x08;

struct MachHeader64 {
  std::uint32_t magic, cputype, cpusubtype, filetype, ncmds, sizeofcmds, flags, reserved;
};
struct FatHeader {
  std::uint32_t magic, nfat_arch;
};
struct FatArch {
  std::uint32_t cputype, cpusubtype, offset, size, align;
};
struct FatArch64 {
  std::uint32_t cputype, cpusubtype;
  std::uint64_t offset, size;
  std::uint32_t align, reserved;
};
struct LoadCommand {
  std::uint32_t cmd, cmdsize;
};
struct SymtabCommand {
  std::uint32_t cmd, cmdsize, symoff, nsyms, stroff, strsize;
};
struct Nlist64 {
  std::uint32_t n_strx;
  std::uint8_t n_type, n_sect;
  std::uint16_t n_desc;
  std::uint64_t n_value;
};
struct DyldInfoCommand {
  std::uint32_t cmd, cmdsize, rebase_off, rebase_size, bind_off, bind_size, weak_bind_off, weak_bind_size,
      lazy_bind_off, lazy_bind_size, export_off, export_size;
};
struct LinkeditDataCommand {
  std::uint32_t cmd, cmdsize, dataoff, datasize;
};
static_assert(sizeof(MachHeader64) == 32 && sizeof(FatHeader) == 8 && sizeof(FatArch) == 20 &&
              sizeof(FatArch64) == 32 && sizeof(LoadCommand) == 8 && sizeof(SymtabCommand) == 24 &&
              sizeof(Nlist64) == 16 && sizeof(DyldInfoCommand) == 48 && sizeof(LinkeditDataCommand) == 16);

// True where [offset, offset + count) lies inside [0, total).
bool Fits(std::uint64_t total, std::uint64_t offset, std::uint64_t count) {
  return offset <= total && count <= total - offset;
}

// Fields at `at` in `bytes`; call only where Fits(bytes.size(), at, width).
std::uint32_t Little32(const Bytes& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[at + i];
  return value;
}
std::uint32_t Big32(const Bytes& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | bytes[at + i];
  return value;
}
std::uint64_t Big64(const Bytes& bytes, std::size_t at) {
  return (std::uint64_t{Big32(bytes, at)} << 32) | Big32(bytes, at + 4);
}

// Where one machine's image lies in the file.
struct Slice {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The `count` bytes at `offset` inside `slice`.
std::optional<Bytes> ReadIn(const FileRanges& file, const Slice& slice, std::uint64_t offset, std::uint64_t count) {
  if (!Fits(slice.size, offset, count)) return std::nullopt;
  return file.Read(slice.offset + offset, count);
}

// The slice of `cpu`: the whole of a thin file, or the first entry of a fat
// table for that CPU, which must lie inside the file.
std::optional<Slice> SliceOf(const FileRanges& file, std::uint32_t cpu) {
  const std::optional<Bytes> header = file.Read(0, sizeof(FatHeader));
  if (!header) return std::nullopt;
  if (Little32(*header, 0) == kMhMagic64) return Slice{0, file.size()};
  const std::uint32_t magic = Big32(*header, offsetof(FatHeader, magic));
  if (magic != kFatMagic && magic != kFatMagic64) return std::nullopt;
  const bool wide = magic == kFatMagic64;
  const std::uint64_t entry = wide ? sizeof(FatArch64) : sizeof(FatArch);
  const std::uint64_t count = Big32(*header, offsetof(FatHeader, nfat_arch));
  const std::optional<Bytes> table = file.Read(sizeof(FatHeader), count * entry);
  if (!table) return std::nullopt;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t at = static_cast<std::size_t>(i * entry);
    if (Big32(*table, at + (wide ? offsetof(FatArch64, cputype) : offsetof(FatArch, cputype))) != cpu) continue;
    const Slice slice =
        wide ? Slice{Big64(*table, at + offsetof(FatArch64, offset)), Big64(*table, at + offsetof(FatArch64, size))}
             : Slice{Big32(*table, at + offsetof(FatArch, offset)), Big32(*table, at + offsetof(FatArch, size))};
    if (!Fits(file.size(), slice.offset, slice.size)) return std::nullopt;
    return slice;
  }
  return std::nullopt;
}

// The names found so far, their bytes within the cap.
class Names {
 public:
  // Adds a symbol's name without its leading underscore; names of C
  // functions carry exactly one, so a name without it is none of theirs, and
  // is left out, as is one over kMachOMaxName. False where the names would
  // then exceed the cap.
  bool AddSymbol(std::string_view symbol) {
    if (symbol.empty() || symbol.front() != '_' || symbol.size() - 1 > kMachOMaxName) return true;
    const std::string_view name = symbol.substr(1);
    if (name.size() > kMaxRangeBytes - bytes_) return false;
    if (names_.emplace(name).second) bytes_ += name.size();
    return true;
  }

  std::set<std::string> Take() { return std::move(names_); }

 private:
  std::set<std::string> names_;
  std::uint64_t bytes_ = 0;
};

// A ULEB128 number at `at`, which it moves past the number, in [at, end);
// false where the number runs past `end` or beyond 64 bits.
bool Uleb(const Bytes& bytes, std::size_t& at, std::size_t end, std::uint64_t& value) {
  value = 0;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    if (at >= end) return false;
    const unsigned char byte = bytes[at++];
    const std::uint64_t bits = byte & 0x7F;
    if (shift == 63 && bits > 1) return false;
    value |= bits << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// The export trie: a node is a ULEB128 size of its terminal information
// (flags, then what the flags say), that information, a one-byte count of
// edges, and per edge a NUL-terminated piece of the name and the ULEB128
// offset of its child from the trie's start. The walk keeps one frame per
// level instead of recursing, visits each node once (a node reached twice
// makes the trie malformed, which also ends any loop), and leaves out the
// subtrees below kMachOMaxName bytes of name or as many levels.
bool ReadTrie(const Bytes& trie, Names& names) {
  const std::size_t size = trie.size();
  if (size == 0) return true;
  struct Frame {
    std::size_t cursor;  // the next edge
    unsigned edges;      // edges left
    std::size_t prefix;  // the node's name's length
  };
  std::vector<Frame> path;
  std::vector<bool> visited(size);
  std::string name;

  // Records the node at `offset`, which `name` spells, and makes it the
  // deepest frame; false where the node is malformed or was visited.
  const auto enter = [&](std::uint64_t offset) {
    if (offset >= size || visited[offset]) return false;
    visited[offset] = true;
    std::size_t at = static_cast<std::size_t>(offset);
    std::uint64_t terminal = 0;
    if (!Uleb(trie, at, size, terminal) || terminal >= size - at) return false;  // the edge count follows it
    const std::size_t edges = at + static_cast<std::size_t>(terminal);
    if (terminal != 0) {
      std::uint64_t flags = 0;
      if (!Uleb(trie, at, edges, flags)) return false;
      if ((flags & kExportKindMask) == kExportKindRegular && (flags & kExportReexport) == 0 && !names.AddSymbol(name)) {
        return false;
      }
    }
    path.push_back(Frame{edges + 1, trie[edges], name.size()});
    return true;
  };

  if (!enter(0)) return false;
  while (!path.empty()) {
    Frame& node = path.back();
    if (node.edges == 0) {
      path.pop_back();
      continue;
    }
    --node.edges;
    const auto* label = reinterpret_cast<const char*>(trie.data() + node.cursor);
    const void* nul = std::memchr(label, '\0', size - node.cursor);
    if (nul == nullptr) return false;
    const std::size_t length = static_cast<const char*>(nul) - label;
    node.cursor += length + 1;
    std::uint64_t child = 0;
    if (!Uleb(trie, node.cursor, size, child)) return false;
    if (node.prefix + length > kMachOMaxName || path.size() >= kMachOMaxName) continue;
    name.resize(node.prefix);
    name.append(label, length);
    if (!enter(child)) return false;
  }
  return true;
}

// The classic symbol table: the external symbols defined in a section.
bool ReadSymbols(const Bytes& symbols, const Bytes& strings, Names& names) {
  for (std::size_t at = 0; at + sizeof(Nlist64) <= symbols.size(); at += sizeof(Nlist64)) {
    const unsigned type = symbols[at + offsetof(Nlist64, n_type)];
    const bool exported = (type & kNStab) == 0 && (type & kNExternal) != 0 && (type & kNPrivateExternal) == 0 &&
                          (type & kNTypeMask) == kNSection;
    const std::uint32_t index = Little32(symbols, at + offsetof(Nlist64, n_strx));
    if (!exported || index >= strings.size()) continue;
    // The name must end inside the string table.
    const auto* begin = reinterpret_cast<const char*>(strings.data() + index);
    const void* end = std::memchr(begin, '\0', strings.size() - index);
    if (end == nullptr) continue;
    if (!names.AddSymbol(std::string_view(begin, static_cast<const char*>(end) - begin))) return false;
  }
  return true;
}

// A range of the image that a load command names.
struct Range {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

std::optional<std::set<std::string>> ExportsOf(const std::string& path, std::uint32_t cpu) {
  const FileRanges file(path);
  const std::optional<Slice> slice = SliceOf(file, cpu);
  if (!slice) return std::nullopt;
  const std::optional<Bytes> header = ReadIn(file, *slice, 0, sizeof(MachHeader64));
  if (!header || Little32(*header, offsetof(MachHeader64, magic)) != kMhMagic64 ||
      Little32(*header, offsetof(MachHeader64, cputype)) != cpu) {
    return std::nullopt;
  }
  const std::uint32_t count = Little32(*header, offsetof(MachHeader64, ncmds));
  const std::optional<Bytes> commands =
      ReadIn(file, *slice, sizeof(MachHeader64), Little32(*header, offsetof(MachHeader64, sizeofcmds)));
  if (!commands) return std::nullopt;

  std::optional<Range> symbols, strings, dyldInfoTrie, exportsTrie;
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!Fits(commands->size(), at, sizeof(LoadCommand))) return std::nullopt;
    const std::uint32_t cmd = Little32(*commands, at + offsetof(LoadCommand, cmd));
    const std::uint32_t cmdsize = Little32(*commands, at + offsetof(LoadCommand, cmdsize));
    if (cmdsize < sizeof(LoadCommand) || !Fits(commands->size(), at, cmdsize)) return std::nullopt;
    const auto field = [&](std::size_t offset) { return Little32(*commands, at + offset); };
    if (cmd == kLcSymtab) {
      if (cmdsize < sizeof(SymtabCommand)) return std::nullopt;
      symbols = Range{field(offsetof(SymtabCommand, symoff)),
                      std::uint64_t{field(offsetof(SymtabCommand, nsyms))} * sizeof(Nlist64)};
      strings = Range{field(offsetof(SymtabCommand, stroff)), field(offsetof(SymtabCommand, strsize))};
    } else if (cmd == kLcDyldInfo || cmd == kLcDyldInfoOnly) {
      if (cmdsize < sizeof(DyldInfoCommand)) return std::nullopt;
      dyldInfoTrie = Range{field(offsetof(DyldInfoCommand, export_off)), field(offsetof(DyldInfoCommand, export_size))};
    } else if (cmd == kLcDyldExportsTrie) {
      if (cmdsize < sizeof(LinkeditDataCommand)) return std::nullopt;
      exportsTrie =
          Range{field(offsetof(LinkeditDataCommand, dataoff)), field(offsetof(LinkeditDataCommand, datasize))};
    }
    at += cmdsize;
  }

  // The loader looks names up in the trie wherever the image has one; the
  // symbol table is what older images give it instead.
  Names names;
  const std::optional<Range> trie = exportsTrie && exportsTrie->size != 0 ? exportsTrie : dyldInfoTrie;
  if (trie && trie->size != 0) {
    const std::optional<Bytes> bytes = ReadIn(file, *slice, trie->offset, trie->size);
    if (!bytes || !ReadTrie(*bytes, names)) return std::nullopt;
  } else if (symbols) {
    const std::optional<Bytes> table = ReadIn(file, *slice, symbols->offset, symbols->size);
    const std::optional<Bytes> text = table ? ReadIn(file, *slice, strings->offset, strings->size) : std::nullopt;
    if (!text || !ReadSymbols(*table, *text, names)) return std::nullopt;
  }
  return names.Take();
}

}  // namespace

std::optional<std::set<std::string>> MachOExportedFunctions(const std::string& path, std::uint32_t cpu) {
  try {
    return ExportsOf(path, cpu);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool HasMachOMagic(const std::string& path) {
  const FileRanges file(path);
  const std::optional<Bytes> magic = file.Read(0, sizeof(std::uint32_t));
  if (!magic) return false;
  const std::uint32_t little = Little32(*magic, 0);
  const std::uint32_t big = Big32(*magic, 0);
  return little == kMhMagic64 || little == kMhMagic || big == kFatMagic || big == kFatMagic64;
}

}  // namespace variant_shim::probe
