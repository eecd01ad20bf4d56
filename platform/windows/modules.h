// The modules loaded in this process, as the Windows layer meets them: which
// one holds an address, and the order in which a lookup by identifier tries
// them (FirstModuleAnswering), which is decided here alone.
//
// Any thread; keeps no state.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

namespace variant_shim {

// The module that holds `code`, without a reference of its own; null where
// no module does. Never throws.
HMODULE ModuleHolding(const void* code);

// The module that holds this code, without a reference of its own. Never
// throws.
HMODULE OwnModule();

// The modules loaded in this process other than OwnModule(), in the
// system's order; nothing where the system gives no list. Throws
// std::bad_alloc, nothing else.
std::optional<std::vector<HMODULE>> LoadedModules();

// The first answer that `answer` gives, called with the loaded modules in
// the order a lookup by identifier tries them: OwnModule() first, and alone
// where it answers, so that where two installs of one shim are loaded each
// finds its own DLL, and the lookup's usual case makes no list of the
// process's modules, costing the same however many the host has loaded; then
// the others, in the system's order (LoadedModules). `answer` is called with
// null where no module holds this code; what it gives tests false for no
// answer. A value-initialised result where no module answers or the system
// gives no list. Throws what `answer` throws, and std::bad_alloc.
template <class Answer>
auto FirstModuleAnswering(Answer&& answer) -> decltype(answer(HMODULE{})) {
  if (auto found = answer(OwnModule())) return found;
  const std::optional<std::vector<HMODULE>> modules = LoadedModules();
  if (!modules) return {};
  for (const HMODULE module : *modules) {
    if (auto found = answer(module)) return found;
  }
  return {};
}

}  // namespace variant_shim
