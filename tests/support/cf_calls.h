// The two calls the tests of every system's layer make as the lookup makes
// them, through the CoreFoundation seam (platform/corefoundation.h): our own
// layer on Linux and Windows, CoreFoundation itself on Apple.
#pragma once

#include <string>

#include "platform/corefoundation.h"
#include "platform/owned.h"

namespace variant_shim::test {

// A string of `text` in Windows Latin-1, the encoding of the lookup's names
// and identifiers; the caller's to release. Null where the layer refuses the
// bytes.
inline CFStringRef String(const std::string& text) {
  return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingWindowsLatin1);
}

// The function `bundle` exports as `name`, loading its executable first where
// it is not loaded; null where it has none, or where `name` makes no string.
inline void* Lookup(CFBundleRef bundle, const char* name) {
  const Owned<CFStringRef> string(String(name));
  return string.get() != nullptr ? CFBundleGetFunctionPointerForName(bundle, string.get()) : nullptr;
}

}  // namespace variant_shim::test
