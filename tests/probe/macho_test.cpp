// The Mach-O reader on files made here byte by byte: thin images with a
// symbol table, an export trie under either load command, universal files
// with 32- and 64-bit fat tables, damaged and hostile ones, and a sparse file
// of 8 GiB read under an address-space limit. No tool of this machine writes
// all of these (LLVM 14's lipo has no 64-bit fat table, its ld64.lld writes
// no LC_DYLD_EXPORTS_TRIE), and the reader must not depend on one.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/limited_child.h"
#include "support/scratch.h"
#include "tools/probe/exports_macho.h"
#include "tools/probe/file_ranges.h"

namespace {

using variant_shim::probe::HasMachOMagic;
using variant_shim::probe::kMachOCpuArm64;
using variant_shim::probe::kMachOCpuX86_64;
using variant_shim::probe::kMaxRangeBytes;
using variant_shim::probe::MachOExportedFunctions;
using Bytes = std::vector<unsigned char>;
using Names = std::set<std::string>;

constexpr std::uint32_t kSymtab = 0x2;
constexpr std::uint32_t kDyldInfoOnly = 0x80000022;
constexpr std::uint32_t kExportsTrie = 0x80000033;

// n_type values.
constexpr std::uint8_t kDefined = 0x0F;        // N_SECT | N_EXT
constexpr std::uint8_t kPrivate = 0x1F;        // N_PEXT | N_SECT | N_EXT
constexpr std::uint8_t kUndefined = 0x01;      // N_UNDF | N_EXT
constexpr std::uint8_t kAbsolute = 0x03;       // N_ABS | N_EXT
constexpr std::uint8_t kLocal = 0x0E;          // N_SECT
constexpr std::uint8_t kDebugFunction = 0x24;  // N_FUN, a stab

// Export trie flags.
constexpr std::uint64_t kRegular = 0x00;
constexpr std::uint64_t kThreadLocal = 0x01;
constexpr std::uint64_t kAbsoluteExport = 0x02;
constexpr std::uint64_t kWeak = 0x04;
constexpr std::uint64_t kReexport = 0x08;
constexpr std::uint64_t kStubAndResolver = 0x10;

void PutLittle32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void Little32(Bytes& b, std::uint32_t v) {
  b.resize(b.size() + 4);
  PutLittle32(b, b.size() - 4, v);
}
void Big32(Bytes& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void Big64(Bytes& b, std::uint64_t v) {
  Big32(b, static_cast<std::uint32_t>(v >> 32));
  Big32(b, static_cast<std::uint32_t>(v));
}
void Uleb(Bytes& b, std::uint64_t v) {
  do {
    const unsigned char low = v & 0x7F;
    v >>= 7;
    b.push_back(static_cast<unsigned char>(low | (v != 0 ? 0x80 : 0)));
  } while (v != 0);
}
// Four bytes whatever the value (below 2^28): a longer form the format
// allows, so that child offsets can be written before they are known.
void PutPaddedUleb(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(((v >> (7 * i)) & 0x7F) | (i < 3 ? 0x80 : 0));
}

std::uint32_t PaddedUlebAt(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + i] & 0x7F) << (7 * i);
  return v;
}

// A node of an export trie; terminal where `flags` is set.
struct Node {
  std::optional<std::uint64_t> flags;
  std::vector<std::pair<std::string, Node>> edges;
};

Node Leaf(std::uint64_t flags) { return Node{flags, {}}; }

// The trie's bytes, nodes in depth-first order; `childFields` gets where
// each child offset is written, in the same order.
void EncodeNode(const Node& node, Bytes& out, std::vector<std::size_t>& childFields) {
  Bytes terminal;
  if (node.flags) {
    Uleb(terminal, *node.flags);
    if (*node.flags & kReexport) {
      Uleb(terminal, 1);  // the library's ordinal, then the name there: the same
      terminal.push_back(0);
    } else {
      Uleb(terminal, 0x4000);  // the address
      if (*node.flags & kStubAndResolver) Uleb(terminal, 0x4100);
    }
  }
  Uleb(out, terminal.size());
  out.insert(out.end(), terminal.begin(), terminal.end());
  out.push_back(static_cast<unsigned char>(node.edges.size()));
  std::vector<std::size_t> mine;
  for (const auto& [label, child] : node.edges) {
    out.insert(out.end(), label.begin(), label.end());
    out.push_back(0);
    mine.push_back(out.size());
    out.resize(out.size() + 4);
  }
  for (std::size_t i = 0; i < node.edges.size(); ++i) {
    PutPaddedUleb(out, mine[i], static_cast<std::uint32_t>(out.size()));
    childFields.push_back(mine[i]);
    EncodeNode(node.edges[i].second, out, childFields);
  }
}

struct Symbol {
  std::string name;
  std::uint8_t type;
};

struct ImageShape {
  std::uint32_t cpu = kMachOCpuArm64;
  std::vector<Symbol> symbols;    // an LC_SYMTAB where not empty
  std::uint32_t trieCommand = 0;  // kDyldInfoOnly or kExportsTrie, or none
  Node trie;
  std::string unterminatedName;  // a last string without its NUL, named by a defined symbol
};

// A thin 64-bit image: header, load commands, symbols, strings, trie. The
// offsets of the fields that the hostile cases change are kept.
struct Image {
  Bytes bytes;
  std::size_t symtabCommand = 0;  // where the command starts, or 0
  std::size_t trieCommand = 0;
  std::size_t trieStart = 0;
  std::vector<std::size_t> childFields;  // absolute
};

Image Thin(const ImageShape& shape) {
  Image image;
  Bytes& b = image.bytes;
  const std::uint32_t commands = (shape.symbols.empty() ? 0 : 1) + (shape.trieCommand != 0 ? 1 : 0);
  const std::uint32_t trieCommandSize = shape.trieCommand == kDyldInfoOnly ? 48 : 16;
  const std::uint32_t commandBytes = (shape.symbols.empty() ? 0 : 24) + (shape.trieCommand != 0 ? trieCommandSize : 0);
  Little32(b, 0xFEEDFACF);
  Little32(b, shape.cpu);
  Little32(b, 0);  // cpusubtype
  Little32(b, 8);  // MH_BUNDLE
  Little32(b, commands);
  Little32(b, commandBytes);
  Little32(b, 0);
  Little32(b, 0);

  Bytes symbols, strings(1, '\0'), trie;
  for (const Symbol& symbol : shape.symbols) {
    Little32(symbols, static_cast<std::uint32_t>(strings.size()));
    symbols.push_back(symbol.type);
    symbols.push_back(1);
    symbols.resize(symbols.size() + 2 + 8);
    strings.insert(strings.end(), symbol.name.begin(), symbol.name.end());
    strings.push_back(0);
  }
  if (!shape.unterminatedName.empty()) {
    Little32(symbols, static_cast<std::uint32_t>(strings.size()));
    symbols.push_back(kDefined);
    symbols.resize(symbols.size() + 1 + 2 + 8);
    strings.insert(strings.end(), shape.unterminatedName.begin(), shape.unterminatedName.end());
  }
  std::vector<std::size_t> childFields;
  if (shape.trieCommand != 0) EncodeNode(shape.trie, trie, childFields);

  const std::uint32_t symoff = 32 + commandBytes;
  const std::uint32_t stroff = symoff + static_cast<std::uint32_t>(symbols.size());
  const std::uint32_t trieoff = stroff + static_cast<std::uint32_t>(strings.size());
  if (!shape.symbols.empty()) {
    image.symtabCommand = b.size();
    for (std::uint32_t v : {kSymtab, 24u, symoff, static_cast<std::uint32_t>(symbols.size() / 16), stroff,
                            static_cast<std::uint32_t>(strings.size())}) {
      Little32(b, v);
    }
  }
  if (shape.trieCommand != 0) {
    image.trieCommand = b.size();
    Little32(b, shape.trieCommand);
    Little32(b, trieCommandSize);
    if (shape.trieCommand == kDyldInfoOnly) b.resize(b.size() + 32);  // rebase, bind, weak and lazy bind
    Little32(b, trieoff);
    Little32(b, static_cast<std::uint32_t>(trie.size()));
  }
  b.insert(b.end(), symbols.begin(), symbols.end());
  b.insert(b.end(), strings.begin(), strings.end());
  image.trieStart = b.size();
  b.insert(b.end(), trie.begin(), trie.end());
  for (std::size_t field : childFields) image.childFields.push_back(image.trieStart + field);
  return image;
}

// Where a trie command's offset and size fields are, whichever command it is.
std::size_t TrieOffsetField(const Image& image) {
  return image.trieCommand + (image.bytes[image.trieCommand] == 0x22 ? 40 : 8);
}

// A universal file: the fat table, then each slice at the next 4 KiB.
Bytes Fat(bool wide, const std::vector<Bytes>& slices, const std::vector<std::uint32_t>& cpus) {
  Bytes b;
  Big32(b, wide ? 0xCAFEBABF : 0xCAFEBABE);
  Big32(b, static_cast<std::uint32_t>(slices.size()));
  std::uint64_t offset = 4096;
  for (std::size_t i = 0; i < slices.size(); ++i) {
    Big32(b, cpus[i]);
    Big32(b, 0);
    if (wide) {
      Big64(b, offset);
      Big64(b, slices[i].size());
    } else {
      Big32(b, static_cast<std::uint32_t>(offset));
      Big32(b, static_cast<std::uint32_t>(slices[i].size()));
    }
    Big32(b, 12);  // aligned to 2^12
    if (wide) Big32(b, 0);
    offset += (slices[i].size() + 4095) / 4096 * 4096;
  }
  for (const Bytes& slice : slices) {
    b.resize((b.size() + 4095) / 4096 * 4096);
    b.insert(b.end(), slice.begin(), slice.end());
  }
  return b;
}

class MachOFiles : public ::testing::Test {
 protected:
  std::string Write(const Bytes& bytes, const std::string& name = "plug") {
    const std::string path = dir_.path() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::optional<Names> Read(const Bytes& bytes, std::uint32_t cpu = kMachOCpuArm64) {
    return MachOExportedFunctions(Write(bytes), cpu);
  }

  variant_shim::test::Scratch dir_;
};

// Each kind of symbol the classic table holds, only one of them an export.
const std::vector<Symbol> kSymbols = {
    {"_QVPluginMain", kDefined}, {"_hidden", kPrivate},      {"_imported", kUndefined},  {"_constant", kAbsolute},
    {"_local", kLocal},          {"_debug", kDebugFunction}, {"noUnderscore", kDefined},
};

// Under "_": "QV", whose own edges spell QVPluginMain and a re-export, then
// the other kinds of export beside it.
Node ExportTrie() {
  Node qv{std::nullopt, {{"PluginMain", Leaf(kRegular)}, {"Forwarded", Leaf(kReexport)}}};
  Node underscore{std::nullopt,
                  {{"QV", qv},
                   {"VSTPluginMain", Leaf(kWeak)},
                   {"main", Leaf(kStubAndResolver)},
                   {"tls", Leaf(kThreadLocal)},
                   {"absolute", Leaf(kAbsoluteExport)}}};
  return Node{std::nullopt, {{"_", underscore}, {"noUnderscore", Leaf(kRegular)}}};
}

TEST_F(MachOFiles, ReadsTheSymbolTableOfAThinImage) {
  ImageShape shape;
  shape.symbols = kSymbols;
  shape.unterminatedName = "_unterminated";
  EXPECT_EQ(Read(Thin(shape).bytes), (Names{"QVPluginMain"}));

  shape.cpu = kMachOCpuX86_64;
  EXPECT_EQ(Read(Thin(shape).bytes), std::nullopt) << "an image of another machine";
  EXPECT_EQ(Read(Thin(shape).bytes, kMachOCpuX86_64), (Names{"QVPluginMain"}));
}

// The loader looks names up in the trie where there is one, whatever the
// symbol table says.
TEST_F(MachOFiles, ReadsTheExportTrieWhereThereIsOne) {
  const struct {
    const char* label;
    std::uint32_t command;
    Node trie;
    Names expected;
  } cases[] = {
      {"LC_DYLD_INFO_ONLY", kDyldInfoOnly, ExportTrie(), {"QVPluginMain", "VSTPluginMain", "main"}},
      {"LC_DYLD_EXPORTS_TRIE", kExportsTrie, ExportTrie(), {"QVPluginMain", "VSTPluginMain", "main"}},
      {"an empty trie: the symbol table", kDyldInfoOnly, Node{}, {"fromSymbolTable"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ImageShape shape;
    shape.symbols = {{"_fromSymbolTable", kDefined}};
    shape.trieCommand = c.command;
    shape.trie = c.trie;
    Image image = Thin(shape);
    if (c.trie.edges.empty()) PutLittle32(image.bytes, TrieOffsetField(image) + 4, 0);
    EXPECT_EQ(Read(image.bytes), c.expected);
  }
}

TEST_F(MachOFiles, TakesThisMachinesSliceOfAUniversalFile) {
  ImageShape arm, intel;
  arm.symbols = {{"_armOnly", kDefined}};
  intel.cpu = kMachOCpuX86_64;
  intel.trieCommand = kExportsTrie;
  intel.trie = Node{std::nullopt, {{"_intelOnly", Leaf(kRegular)}}};
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "fat_arch_64" : "fat_arch");
    const Bytes file = Fat(wide, {Thin(intel).bytes, Thin(arm).bytes}, {kMachOCpuX86_64, kMachOCpuArm64});
    const std::string path = Write(file);
    EXPECT_TRUE(HasMachOMagic(path));
    EXPECT_EQ(MachOExportedFunctions(path, kMachOCpuArm64), (Names{"armOnly"}));
    EXPECT_EQ(MachOExportedFunctions(path, kMachOCpuX86_64), (Names{"intelOnly"}));
    EXPECT_EQ(MachOExportedFunctions(path, 0x01000012), std::nullopt) << "no slice of that machine";
  }
}

TEST_F(MachOFiles, KnowsTheMagics) {
  const struct {
    const char* label;
    Bytes bytes;
    bool expected;
  } cases[] = {
      {"mach_header_64", {0xCF, 0xFA, 0xED, 0xFE}, true},
      {"mach_header", {0xCE, 0xFA, 0xED, 0xFE}, true},
      {"FAT_MAGIC", {0xCA, 0xFE, 0xBA, 0xBE}, true},
      {"FAT_MAGIC_64", {0xCA, 0xFE, 0xBA, 0xBF}, true},
      {"the other byte order", {0xFE, 0xED, 0xFA, 0xCF}, false},
      {"ELF", {0x7F, 'E', 'L', 'F'}, false},
      {"three bytes", {0xCF, 0xFA, 0xED}, false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasMachOMagic(Write(c.bytes)), c.expected) << c.label;
  EXPECT_FALSE(HasMachOMagic(dir_.path() + "/missing"));
}

// Each damage, made to a good image, makes it unreadable: every offset and
// size is checked before the reader follows it, and a trie that loops or
// shares a node ends the walk.
TEST_F(MachOFiles, RefusesDamagedAndHostileFiles) {
  ImageShape shape;
  shape.symbols = kSymbols;
  shape.trieCommand = kDyldInfoOnly;
  shape.trie = ExportTrie();
  const Image good = Thin(shape);
  ASSERT_EQ(Read(good.bytes), (Names{"QVPluginMain", "VSTPluginMain", "main"}));
  ImageShape symbolsOnly;
  symbolsOnly.symbols = kSymbols;
  const Image table = Thin(symbolsOnly);
  ASSERT_EQ(Read(table.bytes), (Names{"QVPluginMain"}));
  const std::uint32_t size = static_cast<std::uint32_t>(good.bytes.size());
  const std::uint32_t tableSize = static_cast<std::uint32_t>(table.bytes.size());
  const std::size_t symtab = table.symtabCommand;

  const struct {
    const char* label;
    const Image& base;
    std::function<void(Bytes&, const Image&)> damage;
  } cases[] = {
      {"header cut short", good, [](Bytes& b, const Image&) { b.resize(20); }},
      {"load commands cut short", good, [](Bytes& b, const Image& i) { b.resize(i.trieCommand + 20); }},
      {"load commands past the end", good, [](Bytes& b, const Image&) { PutLittle32(b, 20, 0xFFFFFF00); }},
      {"more commands than their bytes hold", good, [](Bytes& b, const Image&) { PutLittle32(b, 16, 3); }},
      {"a command of size 0", good, [](Bytes& b, const Image&) { PutLittle32(b, 36, 0); }},
      {"a command past the commands", good, [](Bytes& b, const Image&) { PutLittle32(b, 36, 24 + 48 + 8); }},
      {"a trie command shorter than its layout", good,
       [](Bytes& b, const Image& i) {
         PutLittle32(b, i.trieCommand + 4, 16);
         PutLittle32(b, 20, 24 + 16);
       }},
      {"trie past the end", good, [size](Bytes& b, const Image& i) { PutLittle32(b, TrieOffsetField(i), size); }},
      {"trie longer than the file", good,
       [size](Bytes& b, const Image& i) { PutLittle32(b, TrieOffsetField(i) + 4, size); }},
      {"a child past the trie", good,
       [](Bytes& b, const Image& i) { PutPaddedUleb(b, i.childFields[0], static_cast<std::uint32_t>(b.size())); }},
      {"a child that is the root: a loop", good,
       [](Bytes& b, const Image& i) { PutPaddedUleb(b, i.childFields[1], 0); }},
      {"a node that is its own child: a loop", good,
       [](Bytes& b, const Image& i) { PutPaddedUleb(b, i.childFields[1], PaddedUlebAt(b, i.childFields[0])); }},
      {"two edges to one node", good,
       [](Bytes& b, const Image& i) { PutPaddedUleb(b, i.childFields.back(), PaddedUlebAt(b, i.childFields[2])); }},
      {"the trie cut inside an edge", good,
       [](Bytes& b, const Image& i) { PutLittle32(b, TrieOffsetField(i) + 4, 5); }},
      {"a number of eleven bytes", good,
       [](Bytes& b, const Image& i) {
         b.resize(i.trieStart);
         b.insert(b.end(), 10, 0x80);
         b.insert(b.end(), {0x00, 0x00});
         PutLittle32(b, TrieOffsetField(i) + 4, 12);
       }},
      {"a terminal past the trie", good, [](Bytes& b, const Image& i) { b[i.trieStart] = 0x7F; }},
      {"symbols past the end", table,
       [tableSize, symtab](Bytes& b, const Image&) { PutLittle32(b, symtab + 8, tableSize); }},
      {"more symbols than the file holds", table,
       [symtab](Bytes& b, const Image&) { PutLittle32(b, symtab + 12, 0x10000); }},
      {"strings past the end", table,
       [symtab](Bytes& b, const Image&) { PutLittle32(b, symtab + 16, static_cast<std::uint32_t>(b.size() - 2)); }},
      {"a symbol table command shorter than its layout", table,
       [symtab](Bytes& b, const Image&) {
         PutLittle32(b, symtab + 4, 16);
         PutLittle32(b, 20, 16);
       }},
  };
  for (const auto& c : cases) {
    Bytes bytes = c.base.bytes;
    c.damage(bytes, c.base);
    EXPECT_EQ(Read(bytes), std::nullopt) << c.label;
  }

  // In a universal file: a slice or a table outside the file.
  const Bytes fat = Fat(true, {good.bytes}, {kMachOCpuArm64});
  ASSERT_EQ(Read(fat), (Names{"QVPluginMain", "VSTPluginMain", "main"}));
  for (const auto& [label, field, value] : {std::tuple{"slice past the end", 16, fat.size() - 8},
                                            std::tuple{"slice longer than the file", 24, fat.size()}}) {
    Bytes bytes = fat;
    for (int i = 0; i < 8; ++i) bytes[field + i] = static_cast<unsigned char>(value >> (8 * (7 - i)));
    EXPECT_EQ(Read(bytes), std::nullopt) << label;
  }
  Bytes count = fat;
  count[4] = count[5] = count[6] = count[7] = 0xFF;
  EXPECT_EQ(Read(count), std::nullopt) << "a fat table of 2^32 - 1 entries";
}

// A sparse file of 8 GiB holds each image, whose ranges are either at its
// far end (past 4 GiB, which only a 64-bit fat table can name) or over the
// cap. Each case is read in a child whose address space may grow by no more
// than 1 GiB: a reader that took in the file, or a range it names whole,
// meets std::bad_alloc there instead of answering.
TEST_F(MachOFiles, ReadsOnlyTheNamedRangesOfAHugeFile) {
  constexpr std::uint64_t kFileSize = std::uint64_t{8} << 30;
  constexpr std::uint64_t kFar = std::uint64_t{6} << 30;
  ImageShape arm;
  arm.symbols = {{"_QVPluginMain", kDefined}};
  arm.trieCommand = kExportsTrie;
  arm.trie = Node{std::nullopt, {{"_QVPluginMain", Leaf(kRegular)}}};
  const Image image = Thin(arm);
  const std::uint32_t overCap = static_cast<std::uint32_t>(kMaxRangeBytes + 1);

  const struct {
    const char* label;
    std::function<void(const std::string&)> write;
    std::optional<Names> expected;
  } cases[] = {
      {"a 64-bit fat table's slice at 6 GiB",
       [&](const std::string& path) {
         Bytes table;
         Big32(table, 0xCAFEBABF);
         Big32(table, 1);
         Big32(table, kMachOCpuArm64);
         Big32(table, 0);
         Big64(table, kFar);
         Big64(table, image.bytes.size());
         Big32(table, 12);
         Big32(table, 0);
         std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
         out.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
         out.seekp(static_cast<std::streamoff>(kFar));
         out.write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
       },
       Names{"QVPluginMain"}},
      {"a trie over the cap",
       [&](const std::string& path) {
         Bytes bytes = image.bytes;
         PutLittle32(bytes, TrieOffsetField(image) + 4, overCap);
         std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
         out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
       },
       std::nullopt},
      {"strings over the cap",
       [&](const std::string& path) {
         ImageShape symbols;
         symbols.symbols = arm.symbols;
         Image table = Thin(symbols);
         PutLittle32(table.bytes, table.symtabCommand + 20, 0xFFFFFF00);
         std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
         out.write(reinterpret_cast<const char*>(table.bytes.data()), static_cast<std::streamsize>(table.bytes.size()));
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = Write({}, "huge");
    std::filesystem::resize_file(path, kFileSize);
    c.write(path);
    ASSERT_EQ(std::filesystem::file_size(path), kFileSize);

    const std::optional<std::string> verdict = variant_shim::test::RunWithAddressSpaceHeadroom(
        [&] { return MachOExportedFunctions(path, kMachOCpuArm64) == c.expected ? "as expected" : "another answer"; },
        std::uint64_t{1} << 30);
    EXPECT_EQ(verdict, "as expected") << "nothing: the reader's process did not end normally";
  }
}

}  // namespace
