// The benchmarks' interposers (counting_interposer.cpp, proc_reads.cpp)
// define C library functions of their own and hand each call on to the
// definition that comes after theirs, glibc's.
#pragma once

#include <dlfcn.h>

#include <atomic>

namespace variant_shim::bench {

// The definition of `name` after the caller's (dlsym RTLD_NEXT), found on
// first use and kept in `cache`. Any thread: each finds the same.
template <typename Function>
Function NextDefinition(const char* name, std::atomic<Function>& cache) {
  Function next = cache.load(std::memory_order_acquire);
  if (next == nullptr) {
    next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    cache.store(next, std::memory_order_release);
  }
  return next;
}

}  // namespace variant_shim::bench
