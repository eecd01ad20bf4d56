#include "platform/linux/loaded_object.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
// at load, weak or not. Null until looked up, kNotThere where glibc has none;
// written and read whole by any thread, and every thread finds the same.
const auto kNotThere = reinterpret_cast<FindObjectProc>(std::uintptr_t{1});
std::atomic<FindObjectProc> gFindObject{nullptr};

// Whether this code lies in the first namespace, the one that holds the main
// program: 0 not known yet, 1 yes, 2 no. Written once, whole, by any thread.
std::atomic<int> gFirstNamespace{0};

struct FirstObjects {
  const char* library = nullptr;  // the C library's path
  bool first = true;              // no object visited yet
};

// The C library's path, from the loader's list of this code's namespace,
// which lists the host's own libraries first: the walk ends among the first
// entries. The list's first entry tells the namespace: only the first
// namespace's begins with the main program, whose name is empty.
int FindCLibrary(struct dl_phdr_info* info, size_t, void* data) noexcept {
  auto* objects = static_cast<FirstObjects*>(data);
  const char* name = info->dlpi_name;
  if (objects->first) {
    objects->first = false;
    gFirstNamespace.store(name == nullptr || name[0] == '\0' ? 1 : 2, std::memory_order_relaxed);
  }
  constexpr char kName[] = "/libc.so.6";
  const std::size_t length = name == nullptr ? 0 : std::strlen(name);
  if (length < sizeof kName || std::strcmp(name + length - (sizeof kName - 1), kName) != 0) return 0;
  objects->library = name;
  return 1;
}

// Looked up in the C library's own scope, not with RTLD_DEFAULT: dlsym and
// dlopen find their caller's object, where a default search needs it, by
// walking the loaded objects from the first, and a shim, loaded late, lies at
// the end. The C library, opened again by its path in the first namespace,
// which needs no caller, is found by name among the first objects. That
// handle is not closed: the C library stays loaded as long as the process,
// and a dlclose would be one more function bound at the first call. Nothing
// where the C library is not glibc's libc.so.6, or holds no _dl_find_object.
FindObjectProc LookUpFindObject() {
  FirstObjects objects;
  ::dl_iterate_phdr(FindCLibrary, &objects);
  const char* const library = objects.library;
  if (library == nullptr || library[0] != '/') return nullptr;
  void* handle = ::dlmopen(LM_ID_BASE, library, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<FindObjectProc>(::dlsym(handle, "_dl_find_object"));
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
