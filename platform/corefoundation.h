// The CoreFoundation bundle, URL and string operations that the main entry
// lookup calls. On Apple this is CoreFoundation itself. Elsewhere it declares
// the same names with the same C types, implemented by our own layer for the
// system (linux/corefoundation.cpp, windows/corefoundation.cpp, on the records
// of corefoundation_objects.h), so the lookup's code is one and the same.
//
// Our layers' functions may be called from any thread and throw nothing (on
// Linux, glibc's forced unwind of a cancelled thread passes through them:
// linux/null_on_failure.h): a failure of any kind, std::bad_alloc included,
// gives the function's null result. None of them runs at load time.
#pragma once

#if defined(__APPLE__)

#include <CoreFoundation/CoreFoundation.h>

#else

#include <cstdint>

#include "platform/abi.h"

extern "C" {

typedef long CFIndex;
typedef unsigned char Boolean;
typedef unsigned char UInt8;
typedef std::uint32_t UInt32;
typedef UInt32 CFStringEncoding;

typedef const void* CFTypeRef;
typedef const struct VariantShimCFAllocator* CFAllocatorRef;
typedef const struct VariantShimCFString* CFStringRef;
typedef const struct VariantShimCFURL* CFURLRef;
typedef struct VariantShimCFBundle* CFBundleRef;

enum CFStringBuiltInEncodings : CFStringEncoding {
  kCFStringEncodingWindowsLatin1 = 0x0500,
};

// Null, as in CoreFoundation: the default allocator.
VARIANT_SHIM_HIDDEN extern const CFAllocatorRef kCFAllocatorDefault;

// A new string owned by the caller, or null when a byte has no character in
// `encoding` or the encoding is not supported. Windows Latin-1 is.
VARIANT_SHIM_HIDDEN CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                                          CFStringEncoding encoding);

// A bundle of an object loaded in this process whose Info.plist declares
// `bundleID`, or null. Not owned by the caller; every call returns the same
// object for the same bundle.
VARIANT_SHIM_HIDDEN CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID);

// The bundle folder's absolute location, owned by the caller, or null.
VARIANT_SHIM_HIDDEN CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);

// Writes the location's absolute path and a terminating zero into `buffer`.
// Where that does not fit in `maxBufLen` bytes, writes a zero at buffer[0]
// and returns false.
VARIANT_SHIM_HIDDEN Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                                             CFIndex maxBufLen);

// A location for the path bytes exactly as given (relative ones against the
// working directory), owned by the caller, or null.
VARIANT_SHIM_HIDDEN CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8* buffer,
                                                                     CFIndex bufLen, Boolean isDirectory);

// The bundle at `bundleURL`, owned by the caller, or null where no bundle lies
// there: on Linux an existing folder or regular file (the file layout's
// bundle, its own executable), on Windows an existing file that is not a
// folder. A folder or file already known to the process gives the same
// object with one more reference.
VARIANT_SHIM_HIDDEN CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef bundleURL);

// Loads the bundle's executable where it is not loaded yet and returns the
// address of the function it exports under `functionName`, or null.
VARIANT_SHIM_HIDDEN void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName);

// Gives up one reference; the object is freed at zero. `cf` must not be null.
VARIANT_SHIM_HIDDEN void CFRelease(CFTypeRef cf);

// The references `cf` (never null) holds now. The lookup never calls it;
// the tests read the get and copy rules by it (retain_count.cpp).
VARIANT_SHIM_HIDDEN CFIndex CFGetRetainCount(CFTypeRef cf);

}  // extern "C"

#endif
