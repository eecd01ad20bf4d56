// variant-shim-test-host: loads plug-in binaries the way hosts do and runs a
// scripted sequence of calls, printing one line for each result.
//
//   variant-shim-test-host COMMAND...
//
//   load=PATH          dlopen(PATH, RTLD_LAZY | RTLD_LOCAL); becomes current
//   load-global=PATH   the same with RTLD_GLOBAL
//   bundle=PATH        opens the bundle folder PATH as Mac hosts do, with
//                      CFBundleCreate, and takes each entry from
//                      CFBundleGetFunctionPointerForName, which loads the
//                      executable; becomes current. On Linux the same calls
//                      go to the shim's own CoreFoundation layer
//   open=PATH          dlopen(PATH, RTLD_LAZY | RTLD_LOCAL), as a host that
//                      scans a plug-in; kept for close-opened, not current
//   open-bundle=PATH   (Apple) the same through CoreFoundation: CFBundleCreate
//                      of the bundle folder PATH and CFBundleLoadExecutable
//   close-opened       undoes every open and open-bundle so far, as a host
//                      that is done scanning: one dlclose per dlopen, and
//                      CFBundleUnloadExecutable and CFRelease per bundle
//   vst=HOST           VSTPluginMain(HOST) of the current binary
//   macho=HOST         main_macho(HOST)
//   record             the magic and unique ID of the effect record that the
//                      last vst= or macho= call returned, as "record MAGIC ID"
//                      in hex, or "record null"
//   inert              QVPluginMain, GetPluginFactory, bundleEntry, bundleExit
//   threads=N          N threads call VSTPluginMain(1..N) at the same moment
//   late=N,HOST        N threads, started first, call VSTPluginMain(1..N) once
//                      VSTPluginMain(HOST) has returned here; they learn of it
//                      through a relaxed flag, so only the shim's own flag
//                      orders their calls after the lookup
//   repeat=N,HOST      N calls of VSTPluginMain(HOST); reports whether all agree
//   calls=PATH         what the recording main plug-in at PATH has recorded,
//                      without loading it where it is not loaded
//   symlink=TARGET|LINK  makes a symbolic link
//   rename=FROM|TO     rename(2): replaces TO where it exists, atomically
//   deadline=SECONDS   alarm(2): the host is killed by SIGALRM where it has
//                      not ended by then, at exit too
//   chdir=DIR          changes the working directory
//   cancelled=HOST     a thread with a cancellation pending calls
//                      VSTPluginMain(HOST), then reaches a cancellation point
//   stack=BYTES,HOST   a thread with a stack of BYTES calls VSTPluginMain(HOST)
//   cycles=N,PATH      N times: load PATH, VSTPluginMain(1), unload it; reports
//                      whether the results agree and the shim went each time,
//                      and how much the heap grew over the second half
//   fail=FUNCTION,N    the Nth call of FUNCTION from now on fails, through the
//                      preloaded fault injector (tests/support/fault_injection.cpp)
//   faults             disarms it; reports whether the armed call was reached
//   deny-open=PREFIX   from now on every open(2) of a path that starts with
//                      PREFIX fails with EACCES, through the fault injector
//   fail-open=SUFFIX   the first open(2) from now on of a path that ends in
//                      SUFFIX fails with EMFILE, through the fault injector;
//                      "faults" tells whether it was reached
//   deny-ioctl         from now on every ioctl(2) fails with ENOTTY, as on a
//                      kernel without PROCMAP_QUERY, through the fault injector
//   exit-during=RELEASE|SUFFIX,HOST  loads the module RELEASE
//                      (tests/support/held_call_release.cpp); a thread calls
//                      VSTPluginMain(HOST); once it has reached an open(2) of
//                      a path ending in SUFFIX, which the fault injector
//                      holds, this thread calls exit(0). RELEASE's destructor,
//                      after the shim's, lets the held call go on and waits
//                      for the thread's line
//
// Linux only, for loads by a name under /proc/self/fd:
//   load-fd=PATH       opens PATH and loads it as /proc/self/fd/N; becomes
//                      current
//   refd=PATH          opens PATH under that same N, in place of the file
//                      loaded
//   close-fd           closes N
//   load-memfd=PATH    copies PATH into a memfd and loads it as
//                      /proc/self/fd/N; becomes current
//   load-namespace=PATH  dlmopen(LM_ID_NEWLM, PATH, RTLD_LAZY), as a host that
//                      keeps each plug-in in a namespace of its own; becomes
//                      current
//   namespace=PATH     whether PATH is loaded in the current binary's
//                      namespace: "namespace same|not-loaded"
//
// Linux only, a neighbour whose memory cannot be read (not current):
//   neighbour-unreadable=PATH  loads PATH and makes the page of its program
//                      headers and notes unreadable (PROT_NONE)
//   neighbour-truncated=PATH   loads PATH and truncates its file to nothing,
//                      so that a touch of its pages raises SIGBUS
//   An unreadable page is made readable again at exit, for a sanitizer's own
//   walk of the objects. A truncated file cannot be put back as it was: its
//   relocated pages went with it, and its destructors would crash. A host
//   with one ends with _exit(2) after its last line.
//
// HOST values are hexadecimal. At exit it prints "lookups N", how many
// lookups the loaded shims ran, where the system lets the host count them
// (test_host_linux.cpp), and "lookups uncounted" elsewhere.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <link.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#endif

#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/recording_main.h"
#include "host/lookup_count.h"
#include "host/print_calls.h"
#include "platform/corefoundation.h"
#include "platform/owned.h"
#include "vst2/vst2_abi.h"

namespace {

using EntryProc = void* (*)(void*);
using VariantEntryProc = void* (*)(void*, std::uint32_t);
using FactoryProc = void* (*)();
using BundleEntryProc = bool (*)(void*);
using BundleExitProc = bool (*)();

// The current binary: a loader handle, or a bundle (never released: the
// host keeps what it loaded until it exits).
void* gCurrent = nullptr;
CFBundleRef gCurrentBundle = nullptr;

std::uintptr_t ParseHex(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 16); }

void* BundleSymbol(const char* name) {
  const variant_shim::Owned<CFStringRef> text(
      CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingWindowsLatin1));
  if (text.get() == nullptr) return nullptr;
  return CFBundleGetFunctionPointerForName(gCurrentBundle, text.get());
}

void* Symbol(const char* name) {
  void* symbol = gCurrentBundle ? BundleSymbol(name) : gCurrent ? dlsym(gCurrent, name) : nullptr;
  if (symbol == nullptr) {
    std::printf("missing %s\n", name);
    std::exit(3);
  }
  return symbol;
}

// The bundle of the folder `path`, owned by the caller; null where there is
// none.
CFBundleRef CreateBundle(const std::string& path) {
  const variant_shim::Owned<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()), true));
  return url.get() == nullptr ? nullptr : CFBundleCreate(kCFAllocatorDefault, url.get());
}

void Load(const std::string& path, int mode) {
  gCurrent = dlopen(path.c_str(), mode);
  if (gCurrent == nullptr) {
    std::printf("load failed: %s\n", dlerror());
    std::exit(2);
  }
  gCurrentBundle = nullptr;
  std::printf("load ok\n");
}

void OpenBundle(const std::string& path) {
  const CFBundleRef bundle = CreateBundle(path);
  if (bundle == nullptr) {
    std::printf("bundle failed\n");
    std::exit(2);
  }
  gCurrentBundle = bundle;
  gCurrent = nullptr;
  std::printf("bundle ok\n");
}

// What open= and open-bundle= opened, in order, until close-opened.
std::vector<void*> gOpened;
#if defined(__APPLE__)
std::vector<CFBundleRef> gOpenedBundles;
#endif

void Open(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    std::printf("open failed: %s\n", dlerror());
    std::exit(2);
  }
  gOpened.push_back(handle);
  std::printf("open ok\n");
}

#if defined(__APPLE__)
void OpenBundleAndLoad(const std::string& path) {
  const CFBundleRef bundle = CreateBundle(path);
  if (bundle == nullptr || !CFBundleLoadExecutable(bundle)) {
    std::printf("open-bundle failed\n");
    std::exit(2);
  }
  gOpenedBundles.push_back(bundle);
  std::printf("open-bundle ok\n");
}
#endif

// Prints how many it closed, and whether every dlclose succeeded.
void CloseOpened() {
  std::size_t closed = 0;
  int failed = 0;
  for (void* handle : gOpened) failed += dlclose(handle) != 0;
  closed += gOpened.size();
  gOpened.clear();
#if defined(__APPLE__)
  for (CFBundleRef bundle : gOpenedBundles) {
    CFBundleUnloadExecutable(bundle);
    CFRelease(bundle);
  }
  closed += gOpenedBundles.size();
  gOpenedBundles.clear();
#endif
  std::printf("close-opened %zu %s\n", closed, failed == 0 ? "ok" : "failed");
}

// Releases every waiting thread at once when the last of `count` arrives. It
// blocks instead of spinning: the threads that wait must not starve the ones
// still being started on a machine with fewer cores than threads.
class StartingLine {
 public:
  explicit StartingLine(int count) : waiting_(count) {}
  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) {
      open_.notify_all();
      return;
    }
    open_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  int waiting_;
};

// What the last Call returned, for `record`.
void* gLastResult = nullptr;

void Call(const char* label, const char* entry, std::uintptr_t host) {
  auto proc = reinterpret_cast<EntryProc>(Symbol(entry));
  gLastResult = proc(reinterpret_cast<void*>(host));
  std::printf("%s %" PRIxPTR " %" PRIxPTR "\n", label, host, reinterpret_cast<std::uintptr_t>(gLastResult));
}

void Record() {
  const auto* effect = static_cast<const Vst2Effect*>(gLastResult);
  if (effect == nullptr) {
    std::printf("record null\n");
  } else {
    std::printf("record %08" PRIx32 " %08" PRIx32 "\n", static_cast<std::uint32_t>(effect->magic),
                static_cast<std::uint32_t>(effect->uniqueID));
  }
}

void Inert() {
  auto qv = reinterpret_cast<VariantEntryProc>(Symbol("QVPluginMain"));
  auto factory = reinterpret_cast<FactoryProc>(Symbol("GetPluginFactory"));
  auto entry = reinterpret_cast<BundleEntryProc>(Symbol("bundleEntry"));
  auto exit = reinterpret_cast<BundleExitProc>(Symbol("bundleExit"));
  int dummy = 0;
  std::printf("inert %" PRIxPTR " %" PRIxPTR " %d %d\n", reinterpret_cast<std::uintptr_t>(qv(&dummy, 3)),
              reinterpret_cast<std::uintptr_t>(factory()), entry(&dummy) ? 1 : 0, exit() ? 1 : 0);
}

void Threads(int count) {
  if (count <= 0) return;
  auto proc = reinterpret_cast<EntryProc>(Symbol("VSTPluginMain"));
  std::vector<std::uintptr_t> results(static_cast<std::size_t>(count));
  StartingLine start(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      start.ArriveAndWait();
      results[static_cast<std::size_t>(i)] =
          reinterpret_cast<std::uintptr_t>(proc(reinterpret_cast<void*>(static_cast<std::uintptr_t>(i + 1))));
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < count; ++i) std::printf("thread %x %" PRIxPTR "\n", i + 1, results[static_cast<std::size_t>(i)]);
}

void Late(int count, std::uintptr_t host) {
  auto proc = reinterpret_cast<EntryProc>(Symbol("VSTPluginMain"));
  std::vector<std::uintptr_t> results(static_cast<std::size_t>(count > 0 ? count : 0));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load(std::memory_order_relaxed)) std::this_thread::yield();
      results[static_cast<std::size_t>(i)] =
          reinterpret_cast<std::uintptr_t>(proc(reinterpret_cast<void*>(static_cast<std::uintptr_t>(i + 1))));
    });
  }
  Call("vst", "VSTPluginMain", host);
  go.store(true, std::memory_order_relaxed);
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < count; ++i) std::printf("thread %x %" PRIxPTR "\n", i + 1, results[static_cast<std::size_t>(i)]);
}

void Repeat(long count, std::uintptr_t host) {
  auto proc = reinterpret_cast<EntryProc>(Symbol("VSTPluginMain"));
  void* const first = proc(reinterpret_cast<void*>(host));
  long differing = 0;
  for (long i = 1; i < count; ++i) {
    if (proc(reinterpret_cast<void*>(host)) != first) ++differing;
  }
  std::printf("repeat %ld %" PRIxPTR " %" PRIxPTR " differing %ld\n", count, host,
              reinterpret_cast<std::uintptr_t>(first), differing);
}

void Calls(const std::string& path) {
  void* main = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  variant_shim::test_host::PrintCalls(main != nullptr, main == nullptr ? nullptr : dlsym(main, "FixtureRecord"));
}

// A thread whose cancellation is pending when it makes the first call. The
// call must return (the shim holds cancellation off for the lookup), and the
// thread then ends at its next cancellation point, cancelled.
void Cancelled(std::uintptr_t host) {
  auto proc = reinterpret_cast<EntryProc>(Symbol("VSTPluginMain"));
  struct Call {
    EntryProc proc;
    std::uintptr_t host;
    std::atomic<std::uintptr_t> result{0};
    std::atomic<bool> returned{false};
  } call{proc, host};
  pthread_t thread;
  pthread_create(
      &thread, nullptr,
      [](void* arg) -> void* {
        auto* c = static_cast<Call*>(arg);
        pthread_cancel(pthread_self());
        c->result = reinterpret_cast<std::uintptr_t>(c->proc(reinterpret_cast<void*>(c->host)));
        c->returned = true;
        pthread_testcancel();
        return nullptr;
      },
      &call);
  void* status = nullptr;
  pthread_join(thread, &status);
  std::printf("cancelled %" PRIxPTR " %s %" PRIxPTR " %s\n", host, call.returned ? "returned" : "did-not-return",
              call.result.load(), status == PTHREAD_CANCELED ? "thread-cancelled" : "thread-ended");
}

void Stack(std::size_t bytes, std::uintptr_t host) {
  auto proc = reinterpret_cast<EntryProc>(Symbol("VSTPluginMain"));
  struct Call {
    EntryProc proc;
    std::uintptr_t host;
    std::uintptr_t result;
  } call{proc, host, 0};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (pthread_attr_setstacksize(&attributes, bytes) != 0) {
    std::printf("stack size %zu refused\n", bytes);
    std::exit(5);
  }
  pthread_t thread;
  pthread_create(
      &thread, &attributes,
      [](void* arg) -> void* {
        auto* c = static_cast<Call*>(arg);
        c->result = reinterpret_cast<std::uintptr_t>(c->proc(reinterpret_cast<void*>(c->host)));
        return nullptr;
      },
      &call);
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  std::printf("stack %zu %" PRIxPTR " %" PRIxPTR "\n", bytes, host, call.result);
}

void Cycles(long count, const std::string& path) {
  std::uintptr_t first = 0;
  long differing = 0;
  long stayed = 0;
  std::size_t heapAtHalf = 0;
  for (long i = 0; i < count; ++i) {
    if (i == count / 2) heapAtHalf = variant_shim::test_host::HeapInUse();
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
      std::printf("load failed: %s\n", dlerror());
      std::exit(2);
    }
    auto proc = reinterpret_cast<EntryProc>(dlsym(handle, "VSTPluginMain"));
    const auto result = reinterpret_cast<std::uintptr_t>(proc(reinterpret_cast<void*>(1)));
    if (i == 0) first = result;
    if (result != first) ++differing;
    dlclose(handle);
    if (void* still = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD)) {
      ++stayed;
      dlclose(still);
    }
  }
  const std::size_t heapAtEnd = variant_shim::test_host::HeapInUse();
  std::printf("cycles %ld %" PRIxPTR " differing %ld stayed-loaded %ld\n", count, first, differing, stayed);
  std::printf("heap growth over the second half %ld\n", static_cast<long>(heapAtEnd) - static_cast<long>(heapAtHalf));
}

#if defined(__linux__)
// The descriptor that load-fd and load-memfd loaded through.
int gLoadFd = -1;

void LoadByDescriptor(int fd) {
  if (fd < 0) {
    std::printf("open failed\n");
    std::exit(2);
  }
  gLoadFd = fd;
  Load("/proc/self/fd/" + std::to_string(fd), RTLD_LAZY | RTLD_LOCAL);
}

int MemfdCopyOf(const std::string& path) {
  const int from = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  const int to = memfd_create("shim", MFD_CLOEXEC);
  if (from < 0 || to < 0 || fstat(from, &info) != 0 ||
      sendfile(to, from, nullptr, static_cast<std::size_t>(info.st_size)) != info.st_size) {
    std::printf("memfd copy failed\n");
    std::exit(2);
  }
  close(from);
  return to;
}

// The pages the neighbour-unreadable command made unreadable, given back at
// exit; whether a neighbour's file was truncated.
std::vector<void*>* gUnreadablePages = nullptr;
bool gTruncatedNeighbour = false;

void RestoreUnreadablePages() {
  for (void* page : *gUnreadablePages) mprotect(page, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_READ);
}

void LoadNeighbour(const std::string& path, bool truncated) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  struct link_map* map = nullptr;
  Dl_info info{};
  if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
      dladdr(map->l_ld, &info) == 0 || info.dli_fbase == nullptr) {
    std::printf("neighbour failed\n");
    std::exit(2);
  }
  bool ok = false;
  if (truncated) {
    ok = truncate(path.c_str(), 0) == 0;
    gTruncatedNeighbour = true;
  } else {
    if (gUnreadablePages == nullptr) {
      gUnreadablePages = new std::vector<void*>();
      std::atexit(RestoreUnreadablePages);
    }
    ok = mprotect(info.dli_fbase, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_NONE) == 0;
    if (ok) gUnreadablePages->push_back(info.dli_fbase);
  }
  std::printf("neighbour %s\n", ok ? "ok" : "failed");
}

void Refd(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && dup2(fd, gLoadFd) == gLoadFd;
  if (fd >= 0) close(fd);
  std::printf("refd %s\n", ok ? "ok" : "failed");
}
#endif

// A function that the preloaded fault injector exports; the host exits where
// none is preloaded.
template <class Proc>
Proc InjectorFunction(const char* name) {
  auto proc = reinterpret_cast<Proc>(dlsym(RTLD_DEFAULT, name));
  if (proc == nullptr) {
    std::printf("no fault injector preloaded\n");
    std::exit(4);
  }
  return proc;
}

// The host's exit while another of its threads is inside the first call.
[[noreturn]] void ExitDuring(const std::string& release, const std::string& suffix, std::uintptr_t host) {
  if (dlopen(release.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
    std::printf("load failed: %s\n", dlerror());
    std::exit(2);
  }
  const auto hold = InjectorFunction<void (*)(const char*)>("VariantShimHoldOpen");
  const auto waitHeld = InjectorFunction<void (*)()>("VariantShimWaitUntilHeld");
  const auto lineDone = InjectorFunction<void (*)()>("VariantShimHeldCallDone");
  auto proc = reinterpret_cast<EntryProc>(Symbol("VSTPluginMain"));
  hold(suffix.c_str());
  std::thread([=] {
    const auto result = reinterpret_cast<std::uintptr_t>(proc(reinterpret_cast<void*>(host)));
    std::printf("vst %" PRIxPTR " %" PRIxPTR "\n", host, result);
    lineDone();
  }).detach();
  waitHeld();
  std::printf("exiting\n");
  std::exit(0);
}

using FailNthProc = bool (*)(const char*, long);

FailNthProc FaultInjector() { return InjectorFunction<FailNthProc>("VariantShimFailNth"); }

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    const std::string command = arg.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
    if (command == "load") {
      Load(value, RTLD_LAZY | RTLD_LOCAL);
    } else if (command == "load-global") {
      Load(value, RTLD_LAZY | RTLD_GLOBAL);
    } else if (command == "bundle") {
      OpenBundle(value);
    } else if (command == "open") {
      Open(value);
#if defined(__APPLE__)
    } else if (command == "open-bundle") {
      OpenBundleAndLoad(value);
#endif
    } else if (command == "close-opened") {
      CloseOpened();
    } else if (command == "vst") {
      Call("vst", "VSTPluginMain", ParseHex(value));
    } else if (command == "macho") {
      Call("macho", "main_macho", ParseHex(value));
    } else if (command == "record") {
      Record();
    } else if (command == "inert") {
      Inert();
    } else if (command == "threads") {
      Threads(std::atoi(value.c_str()));
    } else if (command == "late") {
      const std::size_t comma = value.find(',');
      Late(std::atoi(value.substr(0, comma).c_str()), ParseHex(value.substr(comma + 1)));
    } else if (command == "repeat") {
      const std::size_t comma = value.find(',');
      Repeat(std::atol(value.substr(0, comma).c_str()), ParseHex(value.substr(comma + 1)));
    } else if (command == "calls") {
      Calls(value);
    } else if (command == "chdir") {
      std::printf("chdir %s\n", chdir(value.c_str()) == 0 ? "ok" : "failed");
    } else if (command == "cancelled") {
      Cancelled(ParseHex(value));
    } else if (command == "stack") {
      const std::size_t comma = value.find(',');
      Stack(std::strtoul(value.substr(0, comma).c_str(), nullptr, 10), ParseHex(value.substr(comma + 1)));
    } else if (command == "cycles") {
      const std::size_t comma = value.find(',');
      Cycles(std::atol(value.substr(0, comma).c_str()), value.substr(comma + 1));
    } else if (command == "fail") {
      const std::size_t comma = value.find(',');
      if (!FaultInjector()(value.substr(0, comma).c_str(), std::atol(value.substr(comma + 1).c_str()))) {
        std::printf("no such fault: %s\n", value.c_str());
        return 64;
      }
    } else if (command == "faults") {
      std::printf("fault %s\n", FaultInjector()(nullptr, 0) ? "hit" : "not reached");
    } else if (command == "deny-open") {
      InjectorFunction<void (*)(const char*)>("VariantShimDenyOpen")(value.c_str());
    } else if (command == "fail-open") {
      InjectorFunction<void (*)(const char*)>("VariantShimFailOpenOf")(value.c_str());
    } else if (command == "deny-ioctl") {
      InjectorFunction<void (*)()>("VariantShimDenyIoctl")();
    } else if (command == "exit-during") {
      const std::size_t bar = value.find('|');
      const std::size_t comma = value.rfind(',');
      ExitDuring(value.substr(0, bar), value.substr(bar + 1, comma - bar - 1), ParseHex(value.substr(comma + 1)));
    } else if (command == "deadline") {
      alarm(static_cast<unsigned>(std::atoi(value.c_str())));
    } else if (command == "rename") {
      const std::size_t bar = value.find('|');
      const bool ok = rename(value.substr(0, bar).c_str(), value.substr(bar + 1).c_str()) == 0;
      std::printf("rename %s\n", ok ? "ok" : "failed");
#if defined(__linux__)
    } else if (command == "load-fd") {
      LoadByDescriptor(open(value.c_str(), O_RDONLY | O_CLOEXEC));
    } else if (command == "load-memfd") {
      LoadByDescriptor(MemfdCopyOf(value));
    } else if (command == "refd") {
      Refd(value);
    } else if (command == "close-fd") {
      std::printf("close-fd %s\n", close(gLoadFd) == 0 ? "ok" : "failed");
    } else if (command == "load-namespace") {
      gCurrent = dlmopen(LM_ID_NEWLM, value.c_str(), RTLD_LAZY);
      if (gCurrent == nullptr) {
        std::printf("load failed: %s\n", dlerror());
        return 2;
      }
      gCurrentBundle = nullptr;
      std::printf("load ok\n");
    } else if (command == "namespace") {
      Lmid_t current = 0;
      void* opened = nullptr;
      if (gCurrent != nullptr && dlinfo(gCurrent, RTLD_DI_LMID, &current) == 0) {
        opened = dlmopen(current, value.c_str(), RTLD_LAZY | RTLD_NOLOAD);
      }
      std::printf("namespace %s\n", opened != nullptr ? "same" : "not-loaded");
      if (opened != nullptr) dlclose(opened);
    } else if (command == "neighbour-unreadable") {
      LoadNeighbour(value, false);
    } else if (command == "neighbour-truncated") {
      LoadNeighbour(value, true);
#endif
    } else if (command == "symlink") {
      const std::size_t bar = value.find('|');
      const bool ok = symlink(value.substr(0, bar).c_str(), value.substr(bar + 1).c_str()) == 0;
      std::printf("symlink %s\n", ok ? "ok" : "failed");
    } else {
      std::fprintf(stderr, "unknown command: %s\n", arg.c_str());
      return 64;
    }
  }
  std::printf("lookups %s\n", variant_shim::test_host::LookupCount().c_str());
#if defined(__linux__)
  if (gTruncatedNeighbour) {
    std::fflush(stdout);
    _exit(0);
  }
#endif
  return 0;
}
