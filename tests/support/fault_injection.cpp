// A fault-injecting interposer for the test host, preloaded (LD_PRELOAD):
// once armed, the Nth call of one function fails, once, as that function
// fails for real (null or -1, with errno set). The host arms it with its
// `fail=FUNCTION,N` command and disarms it with `faults`, which tells whether
// the call was reached; unarmed, every call is handed on unchanged.
//
// Functions: malloc, open, read, stat, realpath, getcwd, ioctl, dlopen (and
// dlmopen, counted with it), dladdr, dladdr1, dlinfo.
//
// Three rules by path, for open alone: every open of a path under a prefix can
// be refused (VariantShimDenyOpen, as a hardened /proc refuses), the first
// open of a path with a given ending can be made to fail (VariantShimFailOpenOf),
// and the first open of a path with a given ending can be held (VariantShimHoldOpen):
// the calling thread waits there until VariantShimReleaseHeldCall, which
// held_call_release.cpp calls from its destructor at exit. Neither needs the
// allocator nor any call a sanitizer intercepts, so both work beside a
// sanitizer.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

enum Function { kNone, kMalloc, kOpen, kRead, kStat, kRealpath, kGetcwd, kIoctl, kDlopen, kDladdr, kDladdr1, kDlinfo };

constexpr const char* kNames[] = {"",       "malloc", "open",   "read",   "stat",    "realpath",
                                  "getcwd", "ioctl",  "dlopen", "dladdr", "dladdr1", "dlinfo"};

std::atomic<int> gArmed{kNone};
std::atomic<long> gCountdown{0};
std::atomic<bool> gHit{false};

// Whether this call of `function` is the one to fail.
bool Fails(Function function) {
  if (gArmed.load(std::memory_order_relaxed) != function) return false;
  if (gCountdown.fetch_sub(1, std::memory_order_relaxed) != 1) return false;
  gArmed.store(kNone, std::memory_order_relaxed);
  gHit.store(true, std::memory_order_relaxed);
  return true;
}

// The next definition after ours (glibc's), found on first use. dlsym
// allocates only to report an error.
template <typename T>
T Next(const char* name) {
  return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

// The refused prefix, set before refusing starts.
char gDeniedPrefix[4096];
std::atomic<bool> gDenying{false};

// Whether every ioctl fails, as on a kernel that has none of the requests
// asked (VariantShimDenyIoctl).
std::atomic<bool> gDenyingIoctl{false};

// The failing open's path ending, set before the failure is armed.
char gFailingSuffix[4096];
std::atomic<bool> gFailingOpen{false};

// The held open's path ending, set before the hold is armed.
char gHeldSuffix[4096];
// POSIX primitives with static initialisers: no destructor of theirs runs at
// exit, while the held thread may still wait on them.
pthread_mutex_t gHoldLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gHoldChanged = PTHREAD_COND_INITIALIZER;
enum class Hold { kNone, kArmed, kHolding, kReleased, kDone };
Hold gHold = Hold::kNone;  // under gHoldLock

class HoldLock {
 public:
  HoldLock() { pthread_mutex_lock(&gHoldLock); }
  ~HoldLock() { pthread_mutex_unlock(&gHoldLock); }
  HoldLock(const HoldLock&) = delete;
  HoldLock& operator=(const HoldLock&) = delete;
  // Waits, the lock released meanwhile, until `hold` or until `seconds` have
  // passed (0: no limit).
  void WaitFor(Hold hold, int seconds = 0) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += seconds;
    while (gHold != hold) {
      if (seconds == 0) {
        pthread_cond_wait(&gHoldChanged, &gHoldLock);
      } else if (pthread_cond_timedwait(&gHoldChanged, &gHoldLock, &deadline) != 0) {
        return;
      }
    }
  }
};

void SetHold(Hold hold) {
  gHold = hold;
  pthread_cond_broadcast(&gHoldChanged);
}

bool EndsWith(const char* path, const char* suffix) {
  const std::size_t length = std::strlen(path);
  const std::size_t suffixLength = std::strlen(suffix);
  return length >= suffixLength && std::strcmp(path + length - suffixLength, suffix) == 0;
}

// Whether this open is the one VariantShimFailOpenOf armed to fail.
bool FailsByPath(const char* path) {
  if (!gFailingOpen.load() || !EndsWith(path, gFailingSuffix) || !gFailingOpen.exchange(false)) return false;
  gHit.store(true);
  return true;
}

void HoldIfArmedFor(const char* path) {
  HoldLock lock;
  if (gHold != Hold::kArmed || !EndsWith(path, gHeldSuffix)) return;
  SetHold(Hold::kHolding);
  lock.WaitFor(Hold::kReleased);
}

}  // namespace

// Lets the held call go on, and gives its thread time to finish its call and
// print its line before the process ends.
extern "C" [[gnu::visibility("default")]] void VariantShimReleaseHeldCall() {
  HoldLock lock;
  if (gHold != Hold::kHolding) return;
  SetHold(Hold::kReleased);
  lock.WaitFor(Hold::kDone, 10);
}

// From now on every open of a path that starts with `prefix` fails with
// EACCES.
extern "C" [[gnu::visibility("default")]] void VariantShimDenyOpen(const char* prefix) {
  std::strncpy(gDeniedPrefix, prefix, sizeof gDeniedPrefix - 1);
  gDenying.store(true);
}

// From now on every ioctl fails with ENOTTY, as on a kernel older than the
// requests it is asked (PROCMAP_QUERY: Linux 6.11).
extern "C" [[gnu::visibility("default")]] void VariantShimDenyIoctl() { gDenyingIoctl.store(true); }

// Arms the first open of a path ending in `suffix` from now on to fail with
// EMFILE, once; the host's "faults" tells whether it was reached.
extern "C" [[gnu::visibility("default")]] void VariantShimFailOpenOf(const char* suffix) {
  std::strncpy(gFailingSuffix, suffix, sizeof gFailingSuffix - 1);
  gHit.store(false);
  gFailingOpen.store(true);
}

// Arms the hold: the first open of a path ending in `suffix` from now on
// waits until VariantShimReleaseHeldCall.
extern "C" [[gnu::visibility("default")]] void VariantShimHoldOpen(const char* suffix) {
  HoldLock lock;
  std::strncpy(gHeldSuffix, suffix, sizeof gHeldSuffix - 1);
  SetHold(Hold::kArmed);
}

// Returns once a call is held.
extern "C" [[gnu::visibility("default")]] void VariantShimWaitUntilHeld() {
  HoldLock lock;
  lock.WaitFor(Hold::kHolding);
}

// Told by the held thread once its call has returned and its line is out.
extern "C" [[gnu::visibility("default")]] void VariantShimHeldCallDone() {
  HoldLock lock;
  SetHold(Hold::kDone);
}

// Arms the Nth call of `function` from now on to fail, and returns true; false
// for a function it does not know. With a null `function`, disarms, and
// returns whether the fault armed last was hit.
extern "C" [[gnu::visibility("default")]] bool VariantShimFailNth(const char* function, long nth) {
  if (function == nullptr) {
    gArmed.store(kNone);
    gFailingOpen.store(false);
    return gHit.load();
  }
  for (int f = kMalloc; f <= kDlinfo; ++f) {
    if (std::strcmp(kNames[f], function) == 0) {
      gHit.store(false);
      gCountdown.store(nth);
      gArmed.store(f);
      return true;
    }
  }
  return false;
}

extern "C" {

[[gnu::visibility("default")]] void* malloc(std::size_t size) noexcept {
  if (Fails(kMalloc)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

[[gnu::visibility("default")]] int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if (Fails(kOpen) || FailsByPath(path)) {
    errno = EMFILE;
    return -1;
  }
  if (gDenying.load() && std::strncmp(path, gDeniedPrefix, std::strlen(gDeniedPrefix)) == 0) {
    errno = EACCES;
    return -1;
  }
  HoldIfArmedFor(path);
  static const auto next = Next<int (*)(const char*, int, ...)>("open");
  return next(path, flags, mode);
}

[[gnu::visibility("default")]] ssize_t read(int fd, void* buffer, std::size_t count) {
  if (Fails(kRead)) {
    errno = EIO;
    return -1;
  }
  static const auto next = Next<ssize_t (*)(int, void*, std::size_t)>("read");
  return next(fd, buffer, count);
}

[[gnu::visibility("default")]] int stat(const char* path, struct stat* info) noexcept {
  if (Fails(kStat)) {
    errno = EACCES;
    return -1;
  }
  static const auto next = Next<int (*)(const char*, struct stat*)>("stat");
  return next(path, info);
}

[[gnu::visibility("default")]] char* realpath(const char* path, char* resolved) noexcept {
  if (Fails(kRealpath)) {
    errno = ENOMEM;
    return nullptr;
  }
  static const auto next = Next<char* (*)(const char*, char*)>("realpath");
  return next(path, resolved);
}

[[gnu::visibility("default")]] char* getcwd(char* buffer, std::size_t size) noexcept {
  if (Fails(kGetcwd)) {
    errno = ENOENT;
    return nullptr;
  }
  static const auto next = Next<char* (*)(char*, std::size_t)>("getcwd");
  return next(buffer, size);
}

// Fails as a kernel without the request does.
[[gnu::visibility("default")]] int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* const argument = va_arg(args, void*);
  va_end(args);
  if (Fails(kIoctl) || gDenyingIoctl.load()) {
    errno = ENOTTY;
    return -1;
  }
  static const auto next = Next<int (*)(int, unsigned long, ...)>("ioctl");
  return next(fd, request, argument);
}

[[gnu::visibility("default")]] void* dlopen(const char* path, int mode) noexcept {
  if (Fails(kDlopen)) return nullptr;
  static const auto next = Next<void* (*)(const char*, int)>("dlopen");
  return next(path, mode);
}

// Counted as dlopen: the Linux layer loads a main with dlmopen into the first
// namespace where it lies there itself.
[[gnu::visibility("default")]] void* dlmopen(Lmid_t namespaceId, const char* path, int mode) noexcept {
  if (Fails(kDlopen)) return nullptr;
  static const auto next = Next<void* (*)(Lmid_t, const char*, int)>("dlmopen");
  return next(namespaceId, path, mode);
}

[[gnu::visibility("default")]] int dladdr(const void* address, Dl_info* info) noexcept {
  if (Fails(kDladdr)) return 0;
  static const auto next = Next<int (*)(const void*, Dl_info*)>("dladdr");
  return next(address, info);
}

[[gnu::visibility("default")]] int dladdr1(const void* address, Dl_info* info, void** extra, int flags) noexcept {
  if (Fails(kDladdr1)) return 0;
  static const auto next = Next<int (*)(const void*, Dl_info*, void**, int)>("dladdr1");
  return next(address, info, extra, flags);
}

[[gnu::visibility("default")]] int dlinfo(void* handle, int request, void* arg) noexcept {
  if (Fails(kDlinfo)) return -1;
  static const auto next = Next<int (*)(void*, int, void*)>("dlinfo");
  return next(handle, request, arg);
}

}  // extern "C"
