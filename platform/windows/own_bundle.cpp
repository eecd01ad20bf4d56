// Where the running shim's code lies, on Windows (platform/own_bundle.h).
//
// The ground truth is the module that holds the code, under the full path
// the loader records for it, identified by its volume and file index. A
// bundle holds that code when it was made for that very file.

#include <optional>
#include <string>

#include "platform/own_bundle.h"
#include "platform/windows/bundle_layout.h"

bool variant_shim::BundleHoldsCode(CFBundleRef bundle, const void* code) {
  if (bundle == nullptr || code == nullptr) return false;
  try {
    const HMODULE module = ModuleHolding(code);
    if (module == nullptr) return false;
    const std::optional<std::wstring> path = ModulePath(module);
    if (!path) return false;
    const std::optional<FileIdentity> identity = IdentityOfFileW(*path);
    return identity && *identity == IdentityOfBundle(bundle);
  } catch (...) {
    return false;
  }
}

CFBundleRef variant_shim::CreateBundleHoldingCode(const void* code) {
  if (code == nullptr) return nullptr;
  try {
    const HMODULE module = ModuleHolding(code);
    if (module == nullptr) return nullptr;
    const std::optional<std::wstring> path = ModulePath(module);
    return path ? CreateBundleOfFile(*path) : nullptr;
  } catch (...) {
    return nullptr;
  }
}
