// The functions a shim exports: all six on Linux and macOS; on Windows
// VSTPluginMain, main_macho under the name `main`, and QVPluginMain (the
// export list in cmake/VariantShim/Exports.cmake says so). Everything else
// stays hidden.
//
// Any host thread may call any of them at any time. The first call of either
// VST 2 entry runs the lookup once, serialised against concurrent first
// calls; after it an entry costs one acquire load, a null test and the call.

#include "entry/forwarding_state.h"
#include "entry/resolve_once.h"
#include "platform/abi.h"

// Every export is defined on a line of its own that starts with
// VARIANT_SHIM_EXPORT (platform/abi.h): the binary check reads the names from
// those lines and fails where they are not the names of the export list that
// the linker is given (_variant_shim_exports, cmake/VariantShim/Exports.cmake).

namespace {

// Hands the host's call on to the main entry, or gives null without one.
// The call is the last thing done, so it compiles to a tail jump. Whatever
// the main entry returns, or throws, reaches the host as it came.
inline void* CallMainEntry(HostCallback host) {
  const MainEntryProc mainEntry = gMainEntry;
  if (mainEntry == nullptr) return nullptr;
  return mainEntry(host, gVariantFlags);
}

// The first call, kept out of line so that the later calls' path holds
// nothing but the flag test, the null test and the jump.
[[gnu::noinline, gnu::cold]] void* ResolveThenForward(HostCallback host) {
  variant_shim::ResolveOnce();
  return CallMainEntry(host);
}

inline void* Forward(HostCallback host) {
  if (VARIANT_SHIM_UNLIKELY(!gResolved.load(std::memory_order_acquire))) return ResolveThenForward(host);
  return CallMainEntry(host);
}

}  // namespace

// VST 2 entries: forward the host's callback and the variant flags to the
// main plug-in's entry and return its effect record (or null) unchanged.
// main_macho is the older entry; a Windows shim exports it under that
// system's older name, `main`. Each entry stays on one line, which the binary
// check reads (clang-format leaves them as they are).
// clang-format off
VARIANT_SHIM_EXPORT void* VARIANT_SHIM_CDECL VSTPluginMain(HostCallback host) { return Forward(host); }
VARIANT_SHIM_EXPORT void* VARIANT_SHIM_CDECL main_macho(HostCallback host) { return Forward(host); }

// Inert entries. They read no argument, touch no state and start no lookup.
// QVPluginMain bears the main entry's name so that a shim without a tag, which
// resolves to its own bundle, finds this one and hands the host null.
VARIANT_SHIM_EXPORT void* VARIANT_SHIM_CDECL QVPluginMain(HostCallback, std::uint32_t) { return nullptr; }
VARIANT_SHIM_EXPORT void* VARIANT_SHIM_CDECL GetPluginFactory() { return nullptr; }
VARIANT_SHIM_EXPORT bool VARIANT_SHIM_CDECL bundleEntry(void*) { return false; }
VARIANT_SHIM_EXPORT bool VARIANT_SHIM_CDECL bundleExit() { return false; }
// clang-format on
