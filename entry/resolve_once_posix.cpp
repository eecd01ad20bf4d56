#include <pthread.h>

#include "entry/forwarding_state.h"
#include "entry/resolve_once.h"
#include "platform/lookup_in_progress.h"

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
// its open, read or close, or in a main plug-in's initialiser that dlopen
// runs), the cancellation would unwind through this noexcept function and end
// the process, or leave the lookup half done with the loader's lock held.
// Held off, the lookup finishes and the lock is released whatever the host
// asked. What becomes of the request is not ours to promise: one already
// pending when the lookup ends is acted on at the thread's next cancellation
// point, but one made while dlopen runs may take effect later or not at all.
// glibc 2.36 loads its unwinder on a process's first pthread_cancel, under the
// loader's lock that dlopen holds, so that call returns only after dlopen has,
// and by then the thread may have passed its next cancellation points or ended.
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
  const variant_shim::LookupInProgress lookup;
  try {
    ResolveMainEntry();
  } catch (...) {
    gMainEntry = nullptr;
  }
  gResolved.store(true, std::memory_order_release);
}
