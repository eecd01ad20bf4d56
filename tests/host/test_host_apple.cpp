// The test host's part for Apple alone: bundles opened and loaded through
// CoreFoundation, and the heap's count.
//
//   open-bundle=PATH   the same as open= through CoreFoundation: CFBundleCreate
//                      of the bundle folder PATH and CFBundleLoadExecutable;
//                      undone by CFBundleUnloadExecutable and CFRelease
//
// A shim's lookup runs inside CoreFoundation, whose calls a host cannot
// intercept (the shim binds them to the framework itself, by two-level
// namespace), so the host does not count lookups.

#include <malloc/malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/test_host.h"
#include "platform/corefoundation.h"

namespace variant_shim::test_host {

namespace {

void OpenBundleAndLoad(const std::string& path) {
  const CFBundleRef bundle = CreateBundle(path);
  if (bundle == nullptr || !CFBundleLoadExecutable(bundle)) {
    std::printf("open-bundle failed\n");
    std::exit(2);
  }
  KeepOpened([bundle] {
    CFBundleUnloadExecutable(bundle);
    CFRelease(bundle);
    return true;
  });
  std::printf("open-bundle ok\n");
}

}  // namespace

std::string LookupCount() { return "uncounted"; }

std::size_t HeapInUse() {
  malloc_statistics_t statistics{};
  malloc_zone_statistics(nullptr, &statistics);
  return statistics.size_in_use;
}

std::vector<Command> PlatformCommands() { return {{"open-bundle", OpenBundleAndLoad}}; }

void AfterLastLine() {}

}  // namespace variant_shim::test_host
