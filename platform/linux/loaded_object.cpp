#include "platform/linux/loaded_object.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace variant_shim {
namespace {

// What _dl_find_object fills in, as glibc documents it (struct
// dl_find_object): the flags, the mapping's start and end, the link map, the
// unwinding data, then room glibc keeps for more. Declared here, since the
// headers of a glibc before 2.35 have none; the room is larger than glibc's.
struct FoundObject {
  unsigned long long flags;
  void* mapStart;
  void* mapEnd;
  struct link_map* linkMap;
  void* ehFrame;
  unsigned long long reserved[11];
};

using FindObjectProc = int (*)(void* address, FoundObject* result);

// glibc 2.35's _dl_find_object, looked up by name once: a reference the link
// binds would carry glibc 2.35's symbol version, which an older glibc refuses
// at load, weak or not. Null until looked up, kNotThere where it cannot be
// had; written and read whole by any thread, and every thread finds the same.
const auto kNotThere = reinterpret_cast<FindObjectProc>(std::uintptr_t{1});
std::atomic<FindObjectProc> gFindObject{nullptr};

// Whether this code lies in the first namespace, the one that holds the main
// program: 0 not known yet, 1 yes, 2 no. Written once, whole, by any thread.
std::atomic<int> gFirstNamespace{0};

// The main program's link map, from the debugger's record of the loaded
// objects (struct r_debug, which the loader points the main program's
// DT_DEBUG entry at): its first entry is the main program's. Null where the
// main program has no DT_DEBUG or the record is not filled in.
const struct link_map* MainProgramMap(const struct dl_phdr_info& info) noexcept {
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    if (info.dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
    const auto* entry = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + info.dlpi_phdr[i].p_vaddr);
    for (; entry->d_tag != DT_NULL; ++entry) {
      if (entry->d_tag != DT_DEBUG) continue;
      const auto* debug = reinterpret_cast<const struct r_debug*>(entry->d_un.d_ptr);
      return debug == nullptr ? nullptr : debug->r_map;
    }
  }
  return nullptr;
}

// Visits the first entry of the loader's list of this code's namespace alone,
// which tells the namespace: only the first namespace's begins with the main
// program, whose name is empty. There, `data` receives its link map.
int VisitFirstObject(struct dl_phdr_info* info, size_t, void* data) noexcept {
  const char* name = info->dlpi_name;
  const bool first = name == nullptr || name[0] == '\0';
  gFirstNamespace.store(first ? 1 : 2, std::memory_order_relaxed);
  if (first) *static_cast<const struct link_map**>(data) = MainProgramMap(*info);
  return 1;
}

// Looked up in the main program's scope, the main program and the libraries
// it was started with, the C library among them: not with RTLD_DEFAULT, since
// dlsym and dlopen find their caller's object, where a default search needs
// it, by walking the loaded objects from the first, and a shim, loaded late,
// lies at the end. glibc's handles are link maps, and the main program's is
// the first, so no walk is needed. Nothing outside the first namespace, whose
// main program this code cannot reach, and where the main program's scope
// holds no _dl_find_object.
FindObjectProc LookUpFindObject() {
  const struct link_map* main = nullptr;
  ::dl_iterate_phdr(VisitFirstObject, &main);
  if (main == nullptr) return nullptr;
  return reinterpret_cast<FindObjectProc>(::dlsym(const_cast<struct link_map*>(main), "_dl_find_object"));
}

FindObjectProc FindObject() {
  FindObjectProc find = gFindObject.load(std::memory_order_acquire);
  if (find == nullptr) {
    find = LookUpFindObject();
    if (find == nullptr) find = kNotThere;
    gFindObject.store(find, std::memory_order_release);
  }
  return find == kNotThere ? nullptr : find;
}

}  // namespace

void* OpenLibrary(const char* path, int mode) noexcept {
  if (path[0] == '/' && gFirstNamespace.load(std::memory_order_relaxed) == 1) return ::dlmopen(LM_ID_BASE, path, mode);
  return ::dlopen(path, mode);
}

std::optional<LoadedObject> ObjectHolding(const void* address) noexcept {
  if (const FindObjectProc find = FindObject()) {
    FoundObject found{};
    if (find(const_cast<void*>(address), &found) != 0 || found.linkMap == nullptr) return std::nullopt;
    return LoadedObject{found.mapStart, found.linkMap};
  }
  Dl_info info{};
  struct link_map* map = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) {
    return std::nullopt;
  }
  return LoadedObject{info.dli_fbase, map};
}

}  // namespace variant_shim
