// Where the running shim's code lies, on Windows (platform/own_bundle.h).
//
// The ground truth is the module that holds the code and the file mapped as
// its image: a name counts only where it leads to that very file. A bundle
// holds that code when it was made for that file and its path still leads
// there.

#include <optional>
#include <string>

#include "platform/own_bundle.h"
#include "platform/windows/bundle_records.h"
#include "platform/windows/module_file.h"
#include "platform/windows/modules.h"

bool variant_shim::BundleHoldsCode(CFBundleRef bundle, const void* code) {
  if (bundle == nullptr || code == nullptr) return false;
  try {
    const HMODULE module = ModuleHolding(code);
    if (module == nullptr) return false;
    const std::optional<FileIdentity> identity = IdentityIfMappedAs(PathOfBundle(bundle), module);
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
    const std::optional<ModuleFile> file = FileOfModule(module);
    return file ? CreateBundleOfFile(*file) : nullptr;
  } catch (...) {
    return nullptr;
  }
}
