// Where the running shim's code lies, on Apple (platform/own_bundle.h).
//
// The ground truth is the file that dyld mapped for the image holding the
// code, under the path it recorded for it (dladdr), identified by device and
// inode. A bundle holds that code when its executable, as CoreFoundation
// names it, is that very file.
//
//   <Name>.vst/Contents/MacOS/<CFBundleExecutable>

#include <dlfcn.h>

#include <string>

#include "platform/apple/bundle_layout.h"
#include "platform/lookup_in_progress.h"
#include "platform/own_bundle.h"

namespace {

// The path dyld recorded for the image that holds `code`, and that file's
// identity; false where either cannot be had.
bool CodeFile(const void* code, std::string& path, variant_shim::FileIdentity& identity) {
  Dl_info info{};
  if (::dladdr(code, &info) == 0 || info.dli_fname == nullptr) return false;
  path = info.dli_fname;
  const std::optional<variant_shim::FileIdentity> file = variant_shim::IdentityOfFile(info.dli_fname);
  if (!file) return false;
  identity = *file;
  return true;
}

}  // namespace

bool variant_shim::BundleHoldsCode(CFBundleRef bundle, const void* code) {
  if (bundle == nullptr || code == nullptr) return false;
  try {
    std::string path;
    FileIdentity file;
    return CodeFile(code, path, file) && BundleExecutableIs(bundle, file);
  } catch (...) {
    return false;
  }
}

CFBundleRef variant_shim::CreateBundleHoldingCode(const void* code) {
  if (code == nullptr) return nullptr;
  try {
    std::string path;
    FileIdentity file;
    if (!CodeFile(code, path, file)) return nullptr;
    return CreateBundleHoldingFile(path, file);
  } catch (...) {
    return nullptr;
  }
}

// CoreFoundation owns the bundle records here, and nothing of ours frees one
// at unload: a lookup has nothing to claim.
variant_shim::LookupInProgress::LookupInProgress() noexcept = default;
variant_shim::LookupInProgress::~LookupInProgress() = default;
