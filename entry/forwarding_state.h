// Process-wide forwarding state, shared by the VST 2 entries and the lookup.
#pragma once

#include <atomic>

#include "platform/abi.h"
#include "resolve/main_entry.h"
#include "resolve/variant_tag.h"

// All three are zero-initialised at load: no code of ours runs then. They are
// declared hidden so that every access is a direct, PC-relative one.
//
// gResolved turns true once, after the lookup has run (whatever its outcome),
// with release order; the entries read it with acquire order, after which
// gMainEntry and gVariantFlags are immutable and may be read without a lock.
// Only the lookup writes the other two, and only before gResolved turns true.
VARIANT_SHIM_HIDDEN extern std::atomic<bool> gResolved;
VARIANT_SHIM_HIDDEN extern MainEntryProc gMainEntry;
VARIANT_SHIM_HIDDEN extern VariantFlags gVariantFlags;
