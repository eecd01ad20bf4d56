// Which loaded object holds an address, as the loader knows it, without a
// walk of every loaded object where glibc can tell otherwise: a host holds
// thousands of them, and a walk costs with each.
#pragma once

#include <link.h>

#include <optional>

namespace variant_shim {

// The loaded object that holds an address: the start of its mapping, where
// its ELF header lies, and its link map.
struct LoadedObject {
  const void* base = nullptr;
  const struct link_map* map = nullptr;
};

// The loaded object that holds `address`; nothing where none does. By
// glibc's _dl_find_object (2.35 and later), a search of a table the loader
// keeps sorted, where the process's glibc has it: looked up by name once per
// shim, in the C library's own scope, since the shim must load where glibc is
// older too. Otherwise by dladdr1, which walks the loaded objects at every
// call. Any thread; never throws.
std::optional<LoadedObject> ObjectHolding(const void* address) noexcept;

}  // namespace variant_shim
