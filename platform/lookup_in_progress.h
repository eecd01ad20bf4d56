// The lookup's claim on the platform layer's records. A layer that frees its
// records when the shim is unloaded (and at exit) must not free one that a
// lookup still uses: a host may call exit() while another of its threads is
// inside the first call, and a main plug-in's initialiser may call exit()
// from inside the lookup itself, on its own thread.
// One implementation per system, beside that system's platform layer
// (linux/corefoundation.cpp; apple/own_bundle.cpp, where CoreFoundation owns
// the records and nothing of ours is freed at unload). Windows's layer frees
// nothing at unload and has none.
#pragma once

#include "platform/abi.h"

namespace variant_shim {

// Marks a lookup as running while it lives. The unload function frees the
// records only where it can take this claim at once; otherwise it leaves them
// to the end of the process, neither waiting for a lookup that may never end
// (its own thread's) nor freeing under one. Taken once per lookup, by the one
// thread that runs it (ResolveOnce); not recursive. Never throws.
class VARIANT_SHIM_HIDDEN LookupInProgress {
 public:
  LookupInProgress() noexcept;
  ~LookupInProgress();
  LookupInProgress(const LookupInProgress&) = delete;
  LookupInProgress& operator=(const LookupInProgress&) = delete;
};

}  // namespace variant_shim
