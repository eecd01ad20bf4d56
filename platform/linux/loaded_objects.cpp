#include "platform/linux/loaded_objects.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/linux/file_bundles.h"
#include "platform/linux/identifier_note.h"

namespace variant_shim {
namespace {

// Whether one of the object's loaded segments holds `address`.
bool Holds(const struct dl_phdr_info& info, std::uintptr_t address) {
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info.dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info.dlpi_addr + segment.p_vaddr;
    if (address >= start && address - start < segment.p_memsz) return true;
  }
  return false;
}

// Whether the object's loaded segments map the `size` bytes at `start` from
// its file: only those may be read.
bool Maps(const struct dl_phdr_info& info, std::uintptr_t start, std::uintptr_t size) {
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info.dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t begin = info.dlpi_addr + segment.p_vaddr;
    if (start >= begin && start - begin <= segment.p_filesz && size <= segment.p_filesz - (start - begin)) {
      return true;
    }
  }
  return false;
}

struct IdentifierWalk {
  std::string_view identifier;
  std::uintptr_t code = 0;
  std::vector<std::string> names;
  std::size_t codeAt = 0;  // where the name of the object that holds the code is; 0 where none does
  bool complete = true;
};

// Runs with the loader's lock held, inside glibc: nothing may be thrown
// through it, or the lock would stay taken and every later dlopen hang.
int CollectObjectWithIdentifier(struct dl_phdr_info* info, size_t, void* data) noexcept {
  auto* walk = static_cast<IdentifierWalk*>(data);
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
  const std::optional<std::string_view> identifier = LoadedIdentifierNote(*info);
  if (!identifier || *identifier != walk->identifier) return 0;
  try {
    if (Holds(*info, walk->code)) walk->codeAt = walk->names.size();
    walk->names.emplace_back(info->dlpi_name);
    return 0;
  } catch (...) {
    walk->complete = false;
    return 1;
  }
}

}  // namespace

// The link puts every PT_NOTE segment inside a loaded one; one that lies
// elsewhere, which no link of ours makes, is not read.
std::optional<std::string_view> LoadedIdentifierNote(const struct dl_phdr_info& info) noexcept {
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info.dlpi_phdr[i];
    if (segment.p_type != PT_NOTE || !Maps(info, info.dlpi_addr + segment.p_vaddr, segment.p_memsz)) continue;
    const auto* bytes = reinterpret_cast<const unsigned char*>(info.dlpi_addr + segment.p_vaddr);
    if (std::optional<std::string_view> identifier = IdentifierInNotes(bytes, segment.p_memsz)) return identifier;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> ObjectsWithIdentifier(const std::string& identifier, const void* code) {
  IdentifierWalk walk;
  walk.identifier = identifier;
  walk.code = reinterpret_cast<std::uintptr_t>(code);
  ::dl_iterate_phdr(CollectObjectWithIdentifier, &walk);
  if (!walk.complete) return std::nullopt;
  // The object that holds the code to the front, the others' order kept.
  for (std::size_t i = walk.codeAt; i > 0; --i) walk.names[i].swap(walk.names[i - 1]);
  return std::move(walk.names);
}

bool CodeCarriesIdentifierNote(const void* code) noexcept {
  Dl_info object{};
  struct link_map* map = nullptr;
  if (::dladdr1(code, &object, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr ||
      object.dli_fbase == nullptr) {
    return false;
  }
  // The object's first loaded segment maps its file from the start: its ELF
  // header, and behind it, in every link, its program headers.
  const auto* header = static_cast<const ElfW(Ehdr)*>(object.dli_fbase);
  if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_phentsize != sizeof(ElfW(Phdr))) return false;
  struct dl_phdr_info info {};
  info.dlpi_addr = map->l_addr;
  info.dlpi_name = map->l_name;
  info.dlpi_phdr = reinterpret_cast<const ElfW(Phdr)*>(static_cast<const char*>(object.dli_fbase) + header->e_phoff);
  info.dlpi_phnum = header->e_phnum;
  return LoadedIdentifierNote(info).has_value();
}

}  // namespace variant_shim
