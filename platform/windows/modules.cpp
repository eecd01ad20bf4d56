/*
 * Finds the module around an address and lists the process's modules, taking no reference, so a
 * handle can go stale once its module is unloaded.
 */
#include "platform/windows/modules.h"

#include <psapi.h>

#include <algorithm>

namespace variant_shim {

HMODULE ModuleHolding(const void* code) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(code), &module)) {
    return nullptr;
  }
  return module;
}

HMODULE OwnModule() { return ModuleHolding(reinterpret_cast<const void*>(&OwnModule)); }

std::optional<std::vector<HMODULE>> LoadedModules() {
  std::vector<HMODULE> modules(256);
  for (;;) {
    const DWORD capacity = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    DWORD needed = 0;
    if (!K32EnumProcessModules(GetCurrentProcess(), modules.data(), capacity, &needed)) return std::nullopt;
    // Both counts are bytes: with 8-byte handles, 300 modules need 2400 against 2048, so the list
    // is read again with room for 316.
    if (needed <= capacity) {
      modules.resize(needed / sizeof(HMODULE));
      break;
    }
    modules.resize(needed / sizeof(HMODULE) + 16);  // more were loaded meanwhile
  }
  const HMODULE own = OwnModule();
  // FirstModuleAnswering has already asked this module, so it must not come up twice.
  modules.erase(std::remove(modules.begin(), modules.end(), own), modules.end());
  return modules;
}

}  // namespace variant_shim
