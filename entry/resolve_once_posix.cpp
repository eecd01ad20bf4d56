#include <pthread.h>

#include "entry/forwarding_state.h"
#include "entry/resolve_once.h"

namespace {

// A POSIX mutex and not std::mutex: its static initialiser needs no
// constructor or destructor of ours on any platform.
pthread_mutex_t gResolveLock = PTHREAD_MUTEX_INITIALIZER;

class ResolveLock {
 public:
  ResolveLock() { pthread_mutex_lock(&gResolveLock); }
  ~ResolveLock() { pthread_mutex_unlock(&gResolveLock); }
  ResolveLock(const ResolveLock&) = delete;
  ResolveLock& operator=(const ResolveLock&) = delete;
};

// Holds off the calling thread's cancellation while it lives. A host may
// cancel the thread that makes the first call: acted on inside the lookup (at
// its open, read or close), the cancellation would unwind through this
// noexcept function and end the process, or leave the lookup half done. Held
// off, it stays pending and is acted on at the host's next cancellation point,
// after the lookup has finished and the lock is free.
class NoCancellation {
 public:
  NoCancellation() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
  ~NoCancellation() { pthread_setcancelstate(previous_, nullptr); }
  NoCancellation(const NoCancellation&) = delete;
  NoCancellation& operator=(const NoCancellation&) = delete;

 private:
  int previous_ = PTHREAD_CANCEL_ENABLE;
};

}  // namespace

void variant_shim::ResolveOnce() noexcept {
  const NoCancellation noCancellation;
  const ResolveLock lock;
  if (gResolved.load(std::memory_order_relaxed)) return;
  try {
    ResolveMainEntry();
  } catch (...) {
    gMainEntry = nullptr;
  }
  gResolved.store(true, std::memory_order_release);
}
