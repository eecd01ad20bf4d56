#include "platform/linux/loaded_objects.h"

#include <link.h>

#include <algorithm>
#include <cstdint>

#include "platform/linux/identifier_note.h"

namespace variant_shim {
namespace {

struct Walk {
  std::uintptr_t code = 0;
  std::vector<LoadedObject> objects;
  bool complete = true;
};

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

// The identifier note among the object's note segments, read where they are
// mapped. The link puts every PT_NOTE segment inside a loaded one; one that
// lies elsewhere, which no link of ours makes, is not read.
std::optional<std::string_view> IdentifierOf(const struct dl_phdr_info& info) {
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info.dlpi_phdr[i];
    if (segment.p_type != PT_NOTE || !Maps(info, info.dlpi_addr + segment.p_vaddr, segment.p_memsz)) continue;
    const auto* bytes = reinterpret_cast<const unsigned char*>(info.dlpi_addr + segment.p_vaddr);
    if (std::optional<std::string_view> identifier = IdentifierInNotes(bytes, segment.p_memsz)) return identifier;
  }
  return std::nullopt;
}

// Runs with the loader's lock held, inside glibc: nothing may be thrown
// through it, or the lock would stay taken and every later dlopen hang.
int CollectLoadedObject(struct dl_phdr_info* info, size_t, void* data) noexcept {
  auto* walk = static_cast<Walk*>(data);
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
  try {
    LoadedObject object;
    object.name = info->dlpi_name;
    if (const std::optional<std::string_view> identifier = IdentifierOf(*info)) object.identifier.emplace(*identifier);
    object.holdsCode = Holds(*info, walk->code);
    walk->objects.push_back(std::move(object));
    return 0;
  } catch (...) {
    walk->complete = false;
    return 1;
  }
}

}  // namespace

std::optional<std::vector<LoadedObject>> LoadedObjects(const void* code) {
  Walk walk;
  walk.code = reinterpret_cast<std::uintptr_t>(code);
  ::dl_iterate_phdr(CollectLoadedObject, &walk);
  if (!walk.complete) return std::nullopt;
  std::stable_partition(walk.objects.begin(), walk.objects.end(),
                        [](const LoadedObject& object) { return object.holdsCode; });
  return std::move(walk.objects);
}

}  // namespace variant_shim
