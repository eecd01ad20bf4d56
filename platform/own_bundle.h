// Where the running shim's own code lies. The identifier a shim looks itself
// up by is not unique in a process (two installs of one product, a copy that
// kept the Info.plist), but the file its code was loaded from is: these two
// calls let the lookup confirm, or replace, what the identifier found. The
// rule that uses them is the lookup's (resolve/resolve_main_entry.cpp), one
// for every system; each system only answers "where is my code".
// One implementation per system, in its folder: linux/, apple/ and
// windows/own_bundle.cpp.
#pragma once

#include "platform/abi.h"
#include "platform/corefoundation.h"

namespace variant_shim {

// Whether the executable of `bundle` is the very file that holds the code at
// `code` (an address inside a loaded object), compared by file identity, not
// by name. False where either cannot be had. Any thread; never throws (a
// cancelled thread's unwinding, where the system has one, passes through).
VARIANT_SHIM_HIDDEN bool BundleHoldsCode(CFBundleRef bundle, const void* code);

// The bundle whose executable is the very file that holds the code at
// `code`, found from where the loader mapped it; owned by the caller. Null
// where that file does not lie in a bundle's executable folder, or the bundle
// there has another executable. Any thread; never throws (as above).
VARIANT_SHIM_HIDDEN CFBundleRef CreateBundleHoldingCode(const void* code);

}  // namespace variant_shim
