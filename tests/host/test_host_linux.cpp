// The test host's lookup count on Linux: each lookup of the Linux layer walks
// the loaded objects once, through dl_iterate_phdr, which the host's own
// definition below interposes, since the host executable exports it.

#include <dlfcn.h>
#include <link.h>
#include <malloc.h>

#include <atomic>
#include <string>

#include "host/lookup_count.h"

namespace {

std::atomic<int> gLookups{0};

using IterateProc = int (*)(int (*)(struct dl_phdr_info*, size_t, void*), void*);

// An address inside the host executable, to tell its own calls apart.
void HostMarker() {}

}  // namespace

std::string variant_shim::test_host::LookupCount() { return std::to_string(gLookups.load()); }

std::size_t variant_shim::test_host::HeapInUse() { return mallinfo2().uordblks; }

// Counts the lookups of every loaded object, then does the real work. Calls
// from this executable itself are not counted: a sanitizer runtime, linked
// into it, walks the loaded objects for its own ends, ThreadSanitizer's before
// it has set itself up, which is why this function must not be instrumented;
// and the host's own CoreFoundation layer (its "bundle=" command) is not a
// shim's lookup.
#if defined(__has_attribute)
#if __has_attribute(disable_sanitizer_instrumentation)
#define VARIANT_SHIM_NOT_INSTRUMENTED __attribute__((disable_sanitizer_instrumentation))
#endif
#endif
#ifndef VARIANT_SHIM_NOT_INSTRUMENTED
#define VARIANT_SHIM_NOT_INSTRUMENTED
#endif
extern "C" [[gnu::visibility("default")]] VARIANT_SHIM_NOT_INSTRUMENTED int dl_iterate_phdr(
    int (*callback)(struct dl_phdr_info*, size_t, void*), void* data) {
  // Looked up every time: a function-local static's guard is not to be used
  // before ThreadSanitizer is set up.
  const auto real = reinterpret_cast<IterateProc>(dlsym(RTLD_NEXT, "dl_iterate_phdr"));
  Dl_info caller{};
  Dl_info self{};
  const bool fromHost = dladdr(__builtin_return_address(0), &caller) != 0 &&
                        dladdr(reinterpret_cast<void*>(&HostMarker), &self) != 0 &&
                        caller.dli_fbase == self.dli_fbase;
  if (!fromHost) gLookups.fetch_add(1);
  return real(callback, data);
}
