#include <memory>
#include <string>

#include "entry/forwarding_state.h"
#include "platform/corefoundation.h"
#include "platform/keep_loaded.h"
#include "platform/own_bundle.h"
#include "resolve/main_entry.h"
#include "resolve/shim_identity.h"
#include "resolve/variant_tag.h"

namespace {

// The identifier and the entry name are ASCII in practice; Windows Latin-1
// maps every byte but five to a character, as the platform expects of them.
// Paths never go through a string: they reach the platform as bytes, so a
// UTF-8 folder name is looked up as the very folder it names.
constexpr CFStringEncoding kLookupEncoding = kCFStringEncodingWindowsLatin1;

// The bundle registered under the shim's identifier, under the get rule: not
// owned, never released. Null where none is.
CFBundleRef FindShimBundle() {
  CFStringRef identifier = CFStringCreateWithCString(kCFAllocatorDefault, kShimBundleIdentifier, kLookupEncoding);
  if (identifier == nullptr) return nullptr;
  CFBundleRef bundle = CFBundleGetBundleWithIdentifier(identifier);
  CFRelease(identifier);
  return bundle;
}

}  // namespace

void ResolveMainEntry() {
  const std::unique_ptr<UInt8[]> path(new UInt8[kPathBufferSize]());
  gMainEntry = nullptr;

  // The shim's own bundle is the one whose executable is the very file that
  // holds this code. The platform is asked for it first: it knows where its
  // code was loaded from without looking at any other loaded object. The
  // identifier is asked only where that gives nothing, and its bundle counts
  // only where its executable is that file: an identifier is not unique in a
  // process (two installs of one product share it, and so does a copy that
  // kept the Info.plist). Asking it first would make the platform scan every
  // loaded object at every first call, and on Apple keep each of them loaded
  // for good. The rule is here, one and the same on every system; each system's
  // own-bundle calls answer only "where is my code".
  const void* const code = reinterpret_cast<const void*>(&ResolveMainEntry);
  CFBundleRef ownedShimBundle = variant_shim::CreateBundleHoldingCode(code);
  CFBundleRef shimBundle = ownedShimBundle;
  if (shimBundle == nullptr) {
    shimBundle = FindShimBundle();
    if (shimBundle != nullptr && !variant_shim::BundleHoldsCode(shimBundle, code)) shimBundle = nullptr;
  }
  if (shimBundle == nullptr) return;

  CFURLRef shimURL = CFBundleCopyBundleURL(shimBundle);
  if (ownedShimBundle != nullptr) CFRelease(ownedShimBundle);
  if (shimURL == nullptr) return;
  const Boolean havePath =
      CFURLGetFileSystemRepresentation(shimURL, true, path.get(), static_cast<CFIndex>(kPathBufferSize));
  CFRelease(shimURL);
  if (!havePath) return;

  std::string mainPath;
  StripVariantTag(std::string(reinterpret_cast<const char*>(path.get())), mainPath, gVariantFlags);

  CFStringRef entryName = CFStringCreateWithCString(kCFAllocatorDefault, kMainEntryName, kLookupEncoding);
  CFURLRef mainURL =
      CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(mainPath.data()),
                                              static_cast<CFIndex>(mainPath.size()), true);
  if (entryName != nullptr && mainURL != nullptr) {
    // Kept for the life of the process, whether or not it exports the entry.
    // That reference alone need not keep the entry's code loaded (on Apple the
    // host may share the bundle object and unload it whatever its references),
    // so the entry counts only once the platform has made its code stay.
    CFBundleRef mainBundle = CFBundleCreate(kCFAllocatorDefault, mainURL);
    if (mainBundle != nullptr) {
      void* const entry = CFBundleGetFunctionPointerForName(mainBundle, entryName);
      if (entry != nullptr && variant_shim::KeepCodeLoaded(entry)) gMainEntry = reinterpret_cast<MainEntryProc>(entry);
    }
  }
  if (entryName != nullptr) CFRelease(entryName);
  if (mainURL != nullptr) CFRelease(mainURL);
}
