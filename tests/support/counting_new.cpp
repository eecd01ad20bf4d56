// The replacement operator new and delete of support/counting_new.h.

#include "support/counting_new.h"

#include <cstdlib>
#include <new>

namespace {
long gNews = 0;
long gDeletes = 0;
}  // namespace

long variant_shim::test::gFailCountdown = 0;

long variant_shim::test::LiveNews() { return gNews - gDeletes; }

void* operator new(std::size_t size) {
  using variant_shim::test::gFailCountdown;
  if (gFailCountdown > 0 && --gFailCountdown == 0) throw std::bad_alloc();
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  ++gNews;
  return p;
}
void operator delete(void* p) noexcept {
  if (p != nullptr) ++gDeletes;
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
// The standard library frees what these give with the plain delete above.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
