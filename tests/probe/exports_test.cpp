// The ELF reader on files far larger than the probe's address space: a
// built plug-in followed by gigabytes of nothing (a sparse file), read in a
// child process whose address space may grow by 1 GiB only. Each case edits
// the copy's headers and states what the reader gives.

#include <gtest/gtest.h>
#include <link.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "probe_test_paths.h"
#include "support/limited_child.h"
#include "support/scratch.h"
#include "tools/probe/exports.h"
#include "tools/probe/file_ranges.h"

namespace {

namespace fs = std::filesystem;
using variant_shim::probe::ExportedFunctions;
using variant_shim::probe::kMaxRangeBytes;

constexpr std::uint64_t kHugeFileBytes = std::uint64_t{8} << 30;

// The headers of an ELF file of this machine's class, edited in place.
class ElfHeaders {
 public:
  explicit ElfHeaders(const std::string& path) : file_(path, std::ios::in | std::ios::out | std::ios::binary) {
    file_.read(reinterpret_cast<char*>(&header_), sizeof header_);
    for (std::size_t i = 0; i < header_.e_shnum; ++i) {
      const ElfW(Shdr) section = Section(i);
      if (section.sh_type == SHT_DYNSYM) {
        dynsym_ = i;
        dynstr_ = section.sh_link;
      }
    }
  }
  bool ok() const { return file_.good() && dynsym_ != 0 && dynstr_ != 0; }

  ElfW(Shdr) Section(std::size_t i) {
    ElfW(Shdr) section{};
    file_.seekg(static_cast<std::streamoff>(header_.e_shoff + i * sizeof section));
    file_.read(reinterpret_cast<char*>(&section), sizeof section);
    return section;
  }
  void EditSection(std::size_t i, const std::function<void(ElfW(Shdr) &)>& edit) {
    ElfW(Shdr) section = Section(i);
    edit(section);
    file_.seekp(static_cast<std::streamoff>(header_.e_shoff + i * sizeof section));
    file_.write(reinterpret_cast<const char*>(&section), sizeof section);
  }
  // Copies the section header table to the last bytes of the file, and
  // points the file header at the copy.
  void MoveSectionTableToTheEnd(std::uint64_t fileSize) {
    std::string table(std::size_t{header_.e_shnum} * sizeof(ElfW(Shdr)), '\0');
    file_.seekg(static_cast<std::streamoff>(header_.e_shoff));
    file_.read(table.data(), static_cast<std::streamsize>(table.size()));
    header_.e_shoff = fileSize - table.size();
    file_.seekp(static_cast<std::streamoff>(header_.e_shoff));
    file_.write(table.data(), static_cast<std::streamsize>(table.size()));
    file_.seekp(0);
    file_.write(reinterpret_cast<const char*>(&header_), sizeof header_);
  }
  std::size_t dynsym() const { return dynsym_; }
  std::size_t dynstr() const { return dynstr_; }

 private:
  std::fstream file_;
  ElfW(Ehdr) header_{};
  std::size_t dynsym_ = 0;
  std::size_t dynstr_ = 0;
};

// What ExportedFunctions gives for `path`, as text ("NONE" for nothing, else
// the names one per line), found in a child whose address space may grow by
// `headroom` bytes. Fails the test where the child does not end normally.
std::string ExportsUnderLimit(const std::string& path, std::uint64_t headroom) {
  const std::optional<std::string> text = variant_shim::test::RunWithAddressSpaceHeadroom(
      [&] {
        const std::optional<std::set<std::string>> exports = ExportedFunctions(path);
        std::string names = exports ? "" : "NONE";
        if (exports) {
          for (const std::string& name : *exports) names += name + "\n";
        }
        return names;
      },
      headroom);
  EXPECT_TRUE(text.has_value()) << "the reader's process did not end normally";
  return text.value_or("");
}

struct HugeFileCase {
  const char* label;
  std::function<void(ElfHeaders&)> edit;
  bool readable;  // gives the built plug-in's exports; otherwise nothing
};

void PrintTo(const HugeFileCase& c, std::ostream* os) { *os << c.label; }

const HugeFileCase kHugeFiles[] = {
    {"AsBuilt", [](ElfHeaders&) {}, true},
    // Ranges that lie gigabytes into the file are read where they are.
    {"SectionTableAtTheFarEnd", [](ElfHeaders& elf) { elf.MoveSectionTableToTheEnd(kHugeFileBytes); }, true},
    // Ranges inside the file, but more than one read may take.
    {"StringTableOverTheCap",
     [](ElfHeaders& elf) { elf.EditSection(elf.dynstr(), [](ElfW(Shdr) & s) { s.sh_size = kMaxRangeBytes + 1; }); },
     false},
    {"SymbolTableOverTheCap",
     [](ElfHeaders& elf) {
       elf.EditSection(elf.dynsym(), [](ElfW(Shdr) & s) {
         s.sh_size = (kMaxRangeBytes / sizeof(ElfW(Sym)) + 1) * sizeof(ElfW(Sym));
       });
     },
     false},
};

class HugeFile : public ::testing::TestWithParam<HugeFileCase> {};

TEST_P(HugeFile, IsReadByItsRangesAndNeverAbortsTheReader) {
  const HugeFileCase& c = GetParam();
  const variant_shim::test::Scratch dir;
  const std::string path = dir.path() + "/huge.so";
  fs::copy_file(kNoEntry, path);
  const std::optional<std::set<std::string>> built = ExportedFunctions(path);
  ASSERT_TRUE(built.has_value());
  ASSERT_EQ(built->count("NotAnEntry"), 1u);
  fs::resize_file(path, kHugeFileBytes);
  {
    ElfHeaders elf(path);
    ASSERT_TRUE(elf.ok());
    c.edit(elf);
  }

  std::string expected = "NONE";
  if (c.readable) {
    expected.clear();
    for (const std::string& name : *built) expected += name + "\n";
  }
  EXPECT_EQ(ExportsUnderLimit(path, std::uint64_t{1} << 30), expected);
}

INSTANTIATE_TEST_SUITE_P(Elf, HugeFile, ::testing::ValuesIn(kHugeFiles),
                         [](const auto& test) { return std::string(test.param.label); });

}  // namespace
