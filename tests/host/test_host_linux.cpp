// The test host's lookup count on Linux: each lookup of the Linux layer opens
// /proc/self/maps once, to read where its own code was mapped from (a lookup
// that asks more than once answers from its memo, linux/mapped_file.h);
// the host's own definitions of open below interpose, since the host
// executable exports them.

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdarg.h>

#include <atomic>
#include <cstring>
#include <string>

#include "host/lookup_count.h"

namespace {

std::atomic<int> gLookups{0};

using OpenProc = int (*)(const char*, int, ...);

// An address inside the host executable, to tell its own calls apart.
void HostMarker() {}

#if defined(__has_attribute)
#if __has_attribute(disable_sanitizer_instrumentation)
#define VARIANT_SHIM_NOT_INSTRUMENTED __attribute__((disable_sanitizer_instrumentation))
#endif
#endif
#ifndef VARIANT_SHIM_NOT_INSTRUMENTED
#define VARIANT_SHIM_NOT_INSTRUMENTED
#endif

// Counts an open of /proc/self/maps made from outside this executable, then
// opens. Calls from this executable itself are not counted: a sanitizer
// runtime, linked into it, reads the maps for its own ends, ThreadSanitizer's
// before it has set itself up, which is why this must not be instrumented;
// and the host's own CoreFoundation layer (its "bundle=" command) is not a
// shim's lookup. The next definition is looked up every time: a
// function-local static's guard is not to be used before ThreadSanitizer is
// set up.
VARIANT_SHIM_NOT_INSTRUMENTED int CountedOpen(const char* name, const char* path, int flags, mode_t mode,
                                              void* caller) {
  const auto real = reinterpret_cast<OpenProc>(dlsym(RTLD_NEXT, name));
  if (path != nullptr && std::strcmp(path, "/proc/self/maps") == 0) {
    Dl_info from{};
    Dl_info self{};
    const bool fromHost = dladdr(caller, &from) != 0 && dladdr(reinterpret_cast<void*>(&HostMarker), &self) != 0 &&
                          from.dli_fbase == self.dli_fbase;
    if (!fromHost) gLookups.fetch_add(1);
  }
  return real(path, flags, mode);
}

mode_t ModeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

std::string variant_shim::test_host::LookupCount() { return std::to_string(gLookups.load()); }

std::size_t variant_shim::test_host::HeapInUse() { return mallinfo2().uordblks; }

extern "C" [[gnu::visibility("default")]] VARIANT_SHIM_NOT_INSTRUMENTED int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return CountedOpen("open", path, flags, mode, __builtin_return_address(0));
}

extern "C" [[gnu::visibility("default")]] VARIANT_SHIM_NOT_INSTRUMENTED int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return CountedOpen("open64", path, flags, mode, __builtin_return_address(0));
}
