// Where the running shim's own code lies. The identifier a shim looks itself
// up by is not unique in a process (two installs of one product, a copy that
// kept the Info.plist), but the file its code was loaded from is: these two
// calls let the lookup confirm, or replace, what the identifier found.
// One implementation per system, beside that system's platform layer.
#pragma once

#include "platform/abi.h"
#include "platform/corefoundation.h"

namespace variant_shim {

// Whether the executable of `bundle` is the very file that holds the code at
// `code` (an address inside a loaded object), compared by file identity, not
// by name. False where either cannot be had. Any thread; never throws.
VARIANT_SHIM_HIDDEN bool BundleHoldsCode(CFBundleRef bundle, const void* code);

// The bundle whose executable holds the code at `code`, found from the file
// the loader mapped, owned by the caller; null where that file does not lie
// in a bundle's executable folder or the bundle cannot be made. Any thread;
// never throws.
VARIANT_SHIM_HIDDEN CFBundleRef CreateBundleHoldingCode(const void* code);

}  // namespace variant_shim
