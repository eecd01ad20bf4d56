// The test host's lookup count on macOS. A shim's lookup runs inside
// CoreFoundation, whose calls a host cannot intercept (the shim binds them to
// the framework itself, by two-level namespace), so the host does not count.

#include <malloc/malloc.h>

#include <string>

#include "host/lookup_count.h"

std::string variant_shim::test_host::LookupCount() { return "uncounted"; }

std::size_t variant_shim::test_host::HeapInUse() {
  malloc_statistics_t statistics{};
  malloc_zone_statistics(nullptr, &statistics);
  return statistics.size_in_use;
}
