// What the test host learns from the system: how many lookups the shims it
// loaded ran, and how much heap is in use. One implementation per system
// (test_host_linux.cpp, test_host_apple.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace variant_shim::test_host {

// The count as the host prints it after "lookups ": a number where the
// system lets the host see each lookup, "uncounted" where it does not. Called
// once, from the main thread, after every command has run.
std::string LookupCount();

// The bytes of heap blocks in use in the process, by the system allocator's
// own count.
std::size_t HeapInUse();

}  // namespace variant_shim::test_host
