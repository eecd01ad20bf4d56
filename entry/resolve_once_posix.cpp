#include <pthread.h>

#include "entry/forwarding_state.h"
#include "entry/resolve_once.h"

namespace {

// A POSIX mutex and not std::mutex: its static initialiser needs no
// constructor or destructor of ours on any platform.
pthread_mutex_t gResolveLock = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

void variant_shim::ResolveOnce() noexcept {
  pthread_mutex_lock(&gResolveLock);
  if (!gResolved.load(std::memory_order_relaxed)) {
    try {
      ResolveMainEntry();
    } catch (...) {
      gMainEntry = nullptr;
    }
    gResolved.store(true, std::memory_order_release);
  }
  pthread_mutex_unlock(&gResolveLock);
}
