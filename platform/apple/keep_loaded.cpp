// Keeping the main plug-in's code mapped, on Apple (platform/keep_loaded.h).
//
// The lookup's reference to the main bundle does not keep its code loaded:
// CFBundleCreate gives the object CoreFoundation already has for a folder
// (the host's own, where the host opened the main bundle to scan it), and
// CFBundleUnloadExecutable closes that object's one loader handle whatever
// its reference count. dyld keeps some images mapped for good whatever their
// handles (MachOAnalyzer::neverUnload: those with Swift code, among others),
// but it unloads one with Objective-C and no Swift, and a plain C++ plug-in,
// once their last handle is closed; the next forwarded call would then jump
// into unmapped memory. So the image that holds the entry takes a dyld
// handle of its own, which is never closed: that reference is what keeps it.

#include <dlfcn.h>

#include "platform/keep_loaded.h"

bool variant_shim::KeepCodeLoaded(const void* code) {
  if (code == nullptr) return false;
  Dl_info info{};
  if (::dladdr(code, &info) == 0 || info.dli_fname == nullptr) return false;
  // RTLD_NOLOAD: only the image already mapped, under the path dyld recorded
  // for it, with one more reference counted on it. RTLD_NODELETE asks that it
  // stay mapped after every handle is closed, but dyld4 (APIs::dlopen_from)
  // returns from its RTLD_NOLOAD branch once it has counted the reference,
  // before it reads RTLD_NODELETE: the handle, deliberately never closed, is
  // what holds the image there. RTLD_LAZY because a mode must be given;
  // RTLD_LOCAL, or the default would be RTLD_GLOBAL, which adds the main's
  // exports to the host's global namespace.
  return ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}
