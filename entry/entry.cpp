// The six functions the shim bundle exports. Everything else stays hidden.
//
// Any host thread may call any of them at any time. The first call of either
// VST 2 entry runs the lookup once, serialised against concurrent first
// calls; after it an entry costs one acquire load, a null test and the call.

#include "entry/forwarding_state.h"
#include "entry/resolve_once.h"

// Every export is defined on a line of its own that starts with this macro:
// the binary check reads the names from those lines and fails where they are
// not the names of the export list that the linker is given
// (_variant_shim_exports in cmake/VariantShim.cmake).
#define VARIANT_SHIM_EXPORT extern "C" [[gnu::visibility("default")]]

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
  if (__builtin_expect(!gResolved.load(std::memory_order_acquire), 0)) return ResolveThenForward(host);
  return CallMainEntry(host);
}

}  // namespace

// VST 2 entries: forward the host's callback and the variant flags to the
// main plug-in's entry and return its effect record (or null) unchanged.
VARIANT_SHIM_EXPORT void* VSTPluginMain(HostCallback host) { return Forward(host); }
VARIANT_SHIM_EXPORT void* main_macho(HostCallback host) { return Forward(host); }

// Inert entries. They read no argument, touch no state and start no lookup.
// QVPluginMain bears the main entry's name so that a shim without a tag, which
// resolves to its own bundle, finds this one and hands the host null.
VARIANT_SHIM_EXPORT void* QVPluginMain(HostCallback, std::uint32_t) { return nullptr; }
VARIANT_SHIM_EXPORT void* GetPluginFactory() { return nullptr; }
VARIANT_SHIM_EXPORT bool bundleEntry(void*) { return false; }
VARIANT_SHIM_EXPORT bool bundleExit() { return false; }
