// Keeping the main plug-in's code mapped, on Apple (platform/keep_loaded.h).
//
// The lookup's reference to the main bundle does not keep its code loaded:
// CFBundleCreate gives the object CoreFoundation already has for a folder
// (the host's own, where the host opened the main bundle to scan it), and
// CFBundleUnloadExecutable closes that object's one loader handle whatever
// its reference count. dyld keeps an image with Objective-C or Swift code
// mapped, but a plain C++ plug-in goes, and the next forwarded call would
// jump into unmapped memory. So the image that holds the entry is pinned
// with dyld directly.

#include <dlfcn.h>

#include "platform/keep_loaded.h"

bool variant_shim::KeepCodeLoaded(const void* code) {
  if (code == nullptr) return false;
  Dl_info info{};
  if (::dladdr(code, &info) == 0 || info.dli_fname == nullptr) return false;
  // RTLD_NOLOAD: only the image already mapped, under the path dyld recorded
  // for it; RTLD_NODELETE: it stays mapped after every handle is closed.
  // RTLD_LAZY because a mode must be given; RTLD_LOCAL, or the default would
  // be RTLD_GLOBAL, which adds the main's exports to the host's global
  // namespace. The handle is deliberately never closed.
  return ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}
