// ELF: the dynamic symbol table, read through a read-only mapping of the file.
// One reader serves both word sizes; the file's class picks it, and the byte
// order must be this machine's.

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iterator>

#include "tools/probe/exports.h"
#include "variant_shim_exports.h"

namespace variant_shim::probe {
namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kElfData = ELFDATA2LSB;
#else
constexpr unsigned char kElfData = ELFDATA2MSB;
#endif

// A read-only mapping of a whole file, unmapped on destruction.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      void* data = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (data != MAP_FAILED) {
        data_ = static_cast<const unsigned char*>(data);
        size_ = static_cast<std::size_t>(info.st_size);
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // True where [offset, offset + count * size) lies inside the file.
  bool Holds(std::size_t offset, std::size_t count, std::size_t size) const {
    if (data_ == nullptr || offset > size_) return false;
    return size == 0 || count <= (size_ - offset) / size;
  }
  template <typename T>
  T Read(std::size_t offset) const {  // call only where Holds(offset, 1, sizeof(T))
    T value;
    std::memcpy(&value, data_ + offset, sizeof value);
    return value;
  }
  const unsigned char* data() const { return data_; }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The types of one ELF class. st_info and st_other have the same layout in
// both classes: binding in the high nibble, type in the low one, visibility
// in the two low bits of st_other.
struct Elf32 {
  using Ehdr = Elf32_Ehdr;
  using Shdr = Elf32_Shdr;
  using Sym = Elf32_Sym;
};
struct Elf64 {
  using Ehdr = Elf64_Ehdr;
  using Shdr = Elf64_Shdr;
  using Sym = Elf64_Sym;
};

template <typename Elf>
std::optional<std::set<std::string>> DynamicFunctions(const MappedFile& file) {
  using Ehdr = typename Elf::Ehdr;
  using Shdr = typename Elf::Shdr;
  using Sym = typename Elf::Sym;
  if (!file.Holds(0, 1, sizeof(Ehdr))) return std::nullopt;
  const auto header = file.Read<Ehdr>(0);
  std::set<std::string> names;
  if (header.e_shoff == 0 || header.e_shnum == 0) return names;
  if (header.e_shentsize != sizeof(Shdr) || !file.Holds(header.e_shoff, header.e_shnum, sizeof(Shdr))) {
    return std::nullopt;
  }
  const auto section = [&](std::size_t i) { return file.Read<Shdr>(header.e_shoff + i * sizeof(Shdr)); };

  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Shdr symbols = section(i);
    if (symbols.sh_type != SHT_DYNSYM) continue;
    if (symbols.sh_entsize != sizeof(Sym) || symbols.sh_link >= header.e_shnum) return std::nullopt;
    const Shdr strings = section(symbols.sh_link);
    const std::size_t count = symbols.sh_size / sizeof(Sym);
    if (!file.Holds(symbols.sh_offset, count, sizeof(Sym)) || !file.Holds(strings.sh_offset, strings.sh_size, 1)) {
      return std::nullopt;
    }
    for (std::size_t s = 0; s < count; ++s) {
      const auto symbol = file.Read<Sym>(symbols.sh_offset + s * sizeof(Sym));
      const unsigned binding = symbol.st_info >> 4;
      const unsigned type = symbol.st_info & 0xF;
      const unsigned visibility = symbol.st_other & 0x3;
      if (symbol.st_shndx == SHN_UNDEF || type != STT_FUNC || (binding != STB_GLOBAL && binding != STB_WEAK) ||
          (visibility != STV_DEFAULT && visibility != STV_PROTECTED) || symbol.st_name >= strings.sh_size) {
        continue;
      }
      // The name must end inside its string table.
      const auto* begin = reinterpret_cast<const char*>(file.data() + strings.sh_offset + symbol.st_name);
      const std::size_t room = strings.sh_size - symbol.st_name;
      const void* end = std::memchr(begin, '\0', room);
      if (end == nullptr) continue;
      names.emplace(begin, static_cast<const char*>(end) - begin);
    }
  }
  return names;
}

}  // namespace

const char kBinaryFormat[] = "an ELF shared object";

const std::vector<std::string>& ShimEntries() {
  static const std::vector<std::string> entries(std::begin(kShimExports), std::end(kShimExports));
  return entries;
}

bool HasBinaryMagic(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char magic[SELFMAG] = {};
  const bool elf = ::read(fd, magic, SELFMAG) == SELFMAG && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
  ::close(fd);
  return elf;
}

// Only an object of this process's own class: the loader would refuse the
// other one, so its exports cannot reach a host here.
std::optional<std::set<std::string>> ExportedFunctions(const std::string& path) {
  const MappedFile file(path);
  if (!file.Holds(0, 1, EI_NIDENT)) return std::nullopt;
  const unsigned char* ident = file.data();
  constexpr unsigned char kOwnClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != kElfData || ident[EI_CLASS] != kOwnClass) {
    return std::nullopt;
  }
  return kOwnClass == ELFCLASS64 ? DynamicFunctions<Elf64>(file) : DynamicFunctions<Elf32>(file);
}

}  // namespace variant_shim::probe
