#include <windows.h>

#include "entry/forwarding_state.h"
#include "entry/resolve_once.h"

namespace {

// A slim reader/writer lock, not a critical section: SRWLOCK_INIT is a
// constant, so the lock needs no initialisation code, in DllMain or anywhere.
SRWLOCK gResolveLock = SRWLOCK_INIT;

}  // namespace

void variant_shim::ResolveOnce() noexcept {
  AcquireSRWLockExclusive(&gResolveLock);
  if (!gResolved.load(std::memory_order_relaxed)) {
    try {
      ResolveMainEntry();
    } catch (...) {
      gMainEntry = nullptr;
    }
    gResolved.store(true, std::memory_order_release);
  }
  ReleaseSRWLockExclusive(&gResolveLock);
}
