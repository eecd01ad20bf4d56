// The loaded objects as the loader knows them: which one holds an address,
// without a walk of every loaded object where glibc can tell otherwise (a
// host holds thousands of them, and a walk costs with each); and the order in
// which a lookup by identifier meets them, which is decided here alone
// (LoadedObjectNames).
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace variant_shim {

// The loaded object that holds an address: the start of its mapping, where
// its ELF header lies, and its link map.
struct LoadedObject {
  const void* base = nullptr;
  const struct link_map* map = nullptr;
};

// The loaded object that holds `address`; nothing where none does. By
// glibc's _dl_find_object (2.35 and later), a search of a table the loader
// keeps sorted, where the process's glibc has it and this code lies in the
// first namespace: looked up by name once per shim, in the main program's
// scope, since the shim must load where glibc is older too. Otherwise by
// dladdr1, which walks the loaded objects at every call. Any thread; never
// throws.
std::optional<LoadedObject> ObjectHolding(const void* address) noexcept;

// dlopen(path, mode) into this code's namespace. glibc finds a dlopen's
// caller, to learn that namespace, by walking the loaded objects from the
// first, and a shim, loaded late, lies at the end: where ObjectHolding has
// found this code in the first namespace (the main program's), and `path` is
// absolute, dlmopen into it names the namespace and needs no caller.
void* OpenLibrary(const char* path, int mode) noexcept;

namespace detail {

struct NamesWalk {
  const void* context = nullptr;
  std::vector<std::string> names;
  bool complete = true;
};

// Runs with the loader's lock held, inside glibc: nothing may be thrown
// through it, or the lock would stay taken and every later dlopen hang.
template <bool (*Takes)(const struct dl_phdr_info&, const void*)>
int CollectName(struct dl_phdr_info* info, size_t, void* data) noexcept {
  auto* walk = static_cast<NamesWalk*>(data);
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
  try {
    if (Takes(*info, walk->context)) walk->names.emplace_back(info->dlpi_name);
    return 0;
  } catch (...) {
    walk->complete = false;
    return 1;
  }
}

// Whether a name is `own`: one type for every walk, so that they share one
// std::stable_partition.
struct IsName {
  const std::string& own;
  bool operator()(const std::string& name) const { return name == own; }
};

}  // namespace detail

// The names, as the loader recorded them (absolute, or relative to the
// working directory of their load), of the loaded objects with a name that
// `Takes` takes, in the order a lookup by identifier tries them: the
// loader's, but for the object this code is linked into, which comes first,
// so that where two installs of one shim are loaded each finds its own
// bundle. That object is known by the name the loader recorded for it, which
// dladdr gives. Nothing where the list cannot be had whole. One walk of the
// loaded objects, under the loader's lock, within the call. Any thread;
// throws std::bad_alloc, nothing else.
//
// `Takes(info, context)` says whether the lookup takes the loaded object
// `info`, with what the caller passed as `context`. It is called inside
// dl_iterate_phdr, with the loader's lock held: it calls nothing of the
// loader's, and may throw std::bad_alloc alone. A template, so that each
// caller's walk is compiled with its test in place.
template <bool (*Takes)(const struct dl_phdr_info& info, const void* context)>
std::optional<std::vector<std::string>> LoadedObjectNames(const void* context) {
  detail::NamesWalk walk;
  walk.context = context;
  ::dl_iterate_phdr(detail::CollectName<Takes>, &walk);
  if (!walk.complete) return std::nullopt;
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void*>(&detail::CollectName<Takes>), &self) != 0 && self.dli_fname != nullptr) {
    const std::string own = self.dli_fname;
    std::stable_partition(walk.names.begin(), walk.names.end(), detail::IsName{own});
  }
  return std::move(walk.names);
}

}  // namespace variant_shim
