// The test host's part for Linux and Apple: binaries loaded with the dynamic
// loader or opened as bundles, POSIX threads, and the fault injector.
//
//   load=PATH          dlopen(PATH, RTLD_LAZY | RTLD_LOCAL)
//   open=PATH          dlopen(PATH, RTLD_LAZY | RTLD_LOCAL), undone by one
//                      dlclose
//   load-global=PATH   the same as load= with RTLD_GLOBAL
//   bundle=PATH        opens the bundle folder PATH as Mac hosts do, with
//                      CFBundleCreate, and takes each entry from
//                      CFBundleGetFunctionPointerForName, which loads the
//                      executable; becomes current. On Linux the same calls
//                      go to the shim's own CoreFoundation layer
//   macho=HOST         main_macho(HOST)
//   inert              QVPluginMain, GetPluginFactory, bundleEntry, bundleExit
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
// At exit it prints "lookups N", how many lookups the loaded shims ran, where
// the system lets the host count them (test_host_linux.cpp), and "lookups
// uncounted" elsewhere (test_host_apple.cpp).

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/test_host.h"
#include "platform/corefoundation.h"
#include "platform/owned.h"

namespace variant_shim::test_host {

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

void* BundleSymbol(const char* name) {
  const variant_shim::Owned<CFStringRef> text(
      CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingWindowsLatin1));
  if (text.get() == nullptr) return nullptr;
  return CFBundleGetFunctionPointerForName(gCurrentBundle, text.get());
}

bool LoadWithMode(const std::string& path, int mode, std::string& error) {
  void* const handle = dlopen(path.c_str(), mode);
  if (handle == nullptr) {
    error = dlerror();
    return false;
  }
  SetCurrentHandle(handle);
  return true;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

void StartOutput() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

bool LoadCurrent(const std::string& path, std::string& error) {
  return LoadWithMode(path, RTLD_LAZY | RTLD_LOCAL, error);
}

void SetCurrentHandle(void* handle) {
  gCurrent = handle;
  gCurrentBundle = nullptr;
}

void* CurrentHandle() { return gCurrent; }

void* FindEntry(const char* name) {
  return gCurrentBundle ? BundleSymbol(name) : gCurrent ? dlsym(gCurrent, name) : nullptr;
}

bool Open(const std::string& path, std::string& error) {
  void* const handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    error = dlerror();
    return false;
  }
  KeepOpened([handle] { return dlclose(handle) == 0; });
  return true;
}

void* CallEntry(const char*, void* proc, std::uintptr_t host) {
  return reinterpret_cast<EntryProc>(proc)(reinterpret_cast<void*>(host));
}

void* CallVariantEntry(const char*, void* proc, std::uintptr_t host, std::uint32_t flags) {
  return reinterpret_cast<VariantEntryProc>(proc)(reinterpret_cast<void*>(host), flags);
}

std::string OtherInertEntries() {
  auto factory = reinterpret_cast<FactoryProc>(Entry("GetPluginFactory"));
  auto entry = reinterpret_cast<BundleEntryProc>(Entry("bundleEntry"));
  auto exit = reinterpret_cast<BundleExitProc>(Entry("bundleExit"));
  int dummy = 0;
  char text[64];
  std::snprintf(text, sizeof text, " %" PRIxPTR " %d %d", reinterpret_cast<std::uintptr_t>(factory()),
                entry(&dummy) ? 1 : 0, exit() ? 1 : 0);
  return text;
}

void* LoadedRecord(const std::string& path, bool& loaded) {
  void* const main = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  loaded = main != nullptr;
  return main == nullptr ? nullptr : dlsym(main, "FixtureRecord");
}

CFBundleRef CreateBundle(const std::string& path) {
  const variant_shim::Owned<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()), true));
  return url.get() == nullptr ? nullptr : CFBundleCreate(kCFAllocatorDefault, url.get());
}

int Finish() {
  std::printf("lookups %s\n", LookupCount().c_str());
  AfterLastLine();
  return 0;
}

namespace {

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

// A thread whose cancellation is pending when it makes the first call. The
// call must return (the shim holds cancellation off for the lookup), and the
// thread then ends at its next cancellation point, cancelled.
void Cancelled(const std::string& value) {
  const std::uintptr_t host = ParseHex(value);
  auto proc = reinterpret_cast<EntryProc>(Entry("VSTPluginMain"));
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

void Stack(const std::string& value) {
  const auto [bytesText, hostText] = SplitAt(value, ',');
  const std::size_t bytes = std::strtoul(bytesText.c_str(), nullptr, 10);
  const std::uintptr_t host = ParseHex(hostText);
  auto proc = reinterpret_cast<EntryProc>(Entry("VSTPluginMain"));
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

void Cycles(const std::string& value) {
  const auto [countText, path] = SplitAt(value, ',');
  const long count = std::atol(countText.c_str());
  std::uintptr_t first = 0;
  long differing = 0;
  long stayed = 0;
  std::size_t heapAtHalf = 0;
  for (long i = 0; i < count; ++i) {
    if (i == count / 2) heapAtHalf = HeapInUse();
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
  const std::size_t heapAtEnd = HeapInUse();
  std::printf("cycles %ld %" PRIxPTR " differing %ld stayed-loaded %ld\n", count, first, differing, stayed);
  std::printf("heap growth over the second half %ld\n", static_cast<long>(heapAtEnd) - static_cast<long>(heapAtHalf));
}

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

using FailNthProc = bool (*)(const char*, long);

FailNthProc FaultInjector() { return InjectorFunction<FailNthProc>("VariantShimFailNth"); }

void Fail(const std::string& value) {
  const auto [function, nth] = SplitAt(value, ',');
  if (!FaultInjector()(function.c_str(), std::atol(nth.c_str()))) {
    std::printf("no such fault: %s\n", value.c_str());
    std::exit(64);
  }
}

// The host's exit while another of its threads is inside the first call.
void ExitDuring(const std::string& value) {
  const auto [held, hostText] = SplitAtLast(value, ',');
  const auto [release, suffix] = SplitAt(held, '|');
  const std::uintptr_t host = ParseHex(hostText);
  if (dlopen(release.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
    std::printf("load failed: %s\n", dlerror());
    std::exit(2);
  }
  const auto hold = InjectorFunction<void (*)(const char*)>("VariantShimHoldOpen");
  const auto waitHeld = InjectorFunction<void (*)()>("VariantShimWaitUntilHeld");
  const auto lineDone = InjectorFunction<void (*)()>("VariantShimHeldCallDone");
  auto proc = reinterpret_cast<EntryProc>(Entry("VSTPluginMain"));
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

const Command kPosixCommands[] = {
    {"load-global",
     [](const std::string& path) {
       std::string error;
       const bool loaded = LoadWithMode(path, RTLD_LAZY | RTLD_GLOBAL, error);
       ReportLoad(loaded, error);
     }},
    {"bundle", OpenBundle},
    {"macho", [](const std::string& value) { Call("macho", "main_macho", ParseHex(value)); }},
    {"chdir", [](const std::string& path) { std::printf("chdir %s\n", chdir(path.c_str()) == 0 ? "ok" : "failed"); }},
    {"cancelled", Cancelled},
    {"stack", Stack},
    {"cycles", Cycles},
    {"fail", Fail},
    {"faults",
     [](const std::string&) { std::printf("fault %s\n", FaultInjector()(nullptr, 0) ? "hit" : "not reached"); }},
    {"deny-open",
     [](const std::string& prefix) { InjectorFunction<void (*)(const char*)>("VariantShimDenyOpen")(prefix.c_str()); }},
    {"fail-open",
     [](const std::string& suffix) {
       InjectorFunction<void (*)(const char*)>("VariantShimFailOpenOf")(suffix.c_str());
     }},
    {"deny-ioctl", [](const std::string&) { InjectorFunction<void (*)()>("VariantShimDenyIoctl")(); }},
    {"exit-during", ExitDuring},
    {"deadline", [](const std::string& seconds) { alarm(static_cast<unsigned>(std::atoi(seconds.c_str()))); }},
    {"rename",
     [](const std::string& value) {
       const auto [from, to] = SplitAt(value, '|');
       std::printf("rename %s\n", rename(from.c_str(), to.c_str()) == 0 ? "ok" : "failed");
     }},
    {"symlink",
     [](const std::string& value) {
       const auto [target, link] = SplitAt(value, '|');
       std::printf("symlink %s\n", symlink(target.c_str(), link.c_str()) == 0 ? "ok" : "failed");
     }},
};

}  // namespace

std::vector<Command> SystemCommands() {
  std::vector<Command> commands(std::begin(kPosixCommands), std::end(kPosixCommands));
  const std::vector<Command> own = PlatformCommands();
  commands.insert(commands.end(), own.begin(), own.end());
  return commands;
}

}  // namespace variant_shim::test_host
