#include "entry/forwarding_state.h"

// Constant-initialised: the loader zero-fills them, no constructor runs.
std::atomic<bool> gResolved{false};
MainEntryProc gMainEntry = nullptr;
VariantFlags gVariantFlags = 0;
