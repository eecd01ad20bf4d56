#include "counting_interposer.h"

#include <malloc.h>
#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "bench/next_definition.h"

namespace variant_shim::bench {

std::atomic<long> gAllocationCount{0};
std::atomic<long> gLockCount{0};

}  // namespace variant_shim::bench

using variant_shim::bench::gAllocationCount;
using variant_shim::bench::gLockCount;

// glibc's own entry points, which the definitions below hand on to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

namespace {

void Count() { gAllocationCount.fetch_add(1, std::memory_order_relaxed); }

using LockFunction = int (*)(pthread_mutex_t*);

// One cache for each name: NextLock returns a filled cache without looking at the name again.
std::atomic<LockFunction> gNextLock{nullptr};
std::atomic<LockFunction> gNextTryLock{nullptr};

}  // namespace

// Exported whatever the build's default visibility: the shim must bind to
// these, not to glibc's.
#pragma GCC visibility push(default)
extern "C" {

void* malloc(std::size_t size) noexcept {
  Count();
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  Count();
  return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size) noexcept {
  Count();
  return __libc_realloc(p, size);
}

// Not counted, so gAllocationCount is the number of requests, not of live blocks.
void free(void* p) noexcept { __libc_free(p); }

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  Count();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  Count();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  Count();
  // The alignment must be a multiple of the pointer size and a power of two: with 8-byte pointers,
  // 24 passes the first test but 24 & 23 is 16, so it gets EINVAL. The call has been counted by
  // then, and *out is left alone.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
  gLockCount.fetch_add(1, std::memory_order_relaxed);
  return variant_shim::bench::NextDefinition("pthread_mutex_lock", gNextLock)(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept {
  gLockCount.fetch_add(1, std::memory_order_relaxed);
  return variant_shim::bench::NextDefinition("pthread_mutex_trylock", gNextTryLock)(mutex);
}

}  // extern "C"
#pragma GCC visibility pop
