// Keeping the main plug-in's code mapped while the lookup's result points
// into it. The lookup hands the host's every later call straight to the main
// entry it found, for the rest of the process, so the object holding that
// entry must outlive anything a host does with its own references to it.
//
// What that takes differs by system, and the lookup's code is one for all,
// so each system answers it, and says why its answer holds, in its own
// layer: apple/keep_loaded.cpp, linux/corefoundation.cpp,
// windows/corefoundation.cpp.
#pragma once

#include "platform/abi.h"

namespace variant_shim {

// Makes sure the loaded object that holds the code at `code` (the entry the
// lookup found, never null) stays mapped until the process exits, whatever
// the host's own loads and unloads of it. False where that cannot be made
// sure: the lookup then fails as with any other failed step. Any thread;
// never throws.
VARIANT_SHIM_HIDDEN bool KeepCodeLoaded(const void* code);

}  // namespace variant_shim
