#include "platform/linux/loaded_object.h"

#include <dlfcn.h>

#include <atomic>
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
// at load, weak or not. Null until looked up, kNotThere where glibc has none;
// written and read whole by any thread, and every thread finds the same.
const auto kNotThere = reinterpret_cast<FindObjectProc>(std::uintptr_t{1});
std::atomic<FindObjectProc> gFindObject{nullptr};

FindObjectProc FindObject() {
  FindObjectProc find = gFindObject.load(std::memory_order_acquire);
  if (find == nullptr) {
    find = reinterpret_cast<FindObjectProc>(::dlsym(RTLD_DEFAULT, "_dl_find_object"));
    if (find == nullptr) find = kNotThere;
    gFindObject.store(find, std::memory_order_release);
  }
  return find == kNotThere ? nullptr : find;
}

}  // namespace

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
