// The one-time lookup behind the forwarding entries, serialised per system
// (resolve_once_posix.cpp, resolve_once_windows.cpp).
#pragma once

namespace variant_shim {

// Runs ResolveMainEntry exactly once per process and marks the forwarding
// state resolved, whatever its outcome. A concurrent first caller waits here
// and then sees the outcome of the one lookup; a failure of any kind leaves
// no main entry and is not retried. Any host thread may call it. Uses only
// lock primitives that are constant-initialised: no code of ours runs at load.
void ResolveOnce() noexcept;

}  // namespace variant_shim
