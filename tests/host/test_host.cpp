// variant-shim-test-host: loads plug-in binaries the way hosts do and runs a
// scripted sequence of calls, printing one line for each result.
//
//   variant-shim-test-host COMMAND...
//
//   load=PATH          dlopen(PATH, RTLD_LAZY | RTLD_LOCAL); becomes current
//   load-global=PATH   the same with RTLD_GLOBAL
//   vst=HOST           VSTPluginMain(HOST) of the current binary
//   macho=HOST         main_macho(HOST)
//   inert              QVPluginMain, GetPluginFactory, bundleEntry, bundleExit
//   threads=N          N threads call VSTPluginMain(1..N) at the same moment
//   repeat=N,HOST      N calls of VSTPluginMain(HOST); reports whether all agree
//   calls=PATH         what the recording main plug-in at PATH has recorded,
//                      without loading it where it is not loaded
//   symlink=TARGET|LINK  makes a symbolic link
//
// HOST values are hexadecimal. At exit it prints "lookups N": how often a
// loaded object called dl_iterate_phdr, which the Linux lookup does once.

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/recording_main.h"

namespace {

std::atomic<int> gLookups{0};

using IterateProc = int (*)(int (*)(struct dl_phdr_info*, size_t, void*), void*);

using EntryProc = void* (*)(void*);
using VariantEntryProc = void* (*)(void*, std::uint32_t);
using FactoryProc = void* (*)();
using BundleEntryProc = bool (*)(void*);
using BundleExitProc = bool (*)();

void* gCurrent = nullptr;

std::uintptr_t ParseHex(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 16); }

void* Symbol(const char* name) {
  void* symbol = gCurrent ? dlsym(gCurrent, name) : nullptr;
  if (symbol == nullptr) {
    std::printf("missing %s\n", name);
    std::exit(3);
  }
  return symbol;
}

void Load(const std::string& path, int mode) {
  gCurrent = dlopen(path.c_str(), mode);
  if (gCurrent == nullptr) {
    std::printf("load failed: %s\n", dlerror());
    std::exit(2);
  }
  std::printf("load ok\n");
}

void Call(const char* label, const char* entry, std::uintptr_t host) {
  auto proc = reinterpret_cast<EntryProc>(Symbol(entry));
  const auto result = reinterpret_cast<std::uintptr_t>(proc(reinterpret_cast<void*>(host)));
  std::printf("%s %" PRIxPTR " %" PRIxPTR "\n", label, host, result);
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
  auto proc = reinterpret_cast<EntryProc>(Symbol("VSTPluginMain"));
  std::vector<std::uintptr_t> results(static_cast<std::size_t>(count));
  std::atomic<int> waiting{count};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) {
      }
      results[static_cast<std::size_t>(i)] =
          reinterpret_cast<std::uintptr_t>(proc(reinterpret_cast<void*>(static_cast<std::uintptr_t>(i + 1))));
    });
  }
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
  if (main == nullptr) {
    std::printf("calls not-loaded\n");
    return;
  }
  auto record = reinterpret_cast<FixtureRecordProc>(dlsym(main, "FixtureRecord"));
  if (record == nullptr) {
    std::printf("calls no-record\n");
    return;
  }
  int calls = 0;
  std::uintptr_t host = 0;
  std::uint32_t flags = 0;
  record(&calls, &host, &flags);
  std::printf("calls %d %" PRIxPTR " %u\n", calls, host, flags);
}

}  // namespace

// Counts the lookups of every loaded object, then does the real work.
extern "C" [[gnu::visibility("default")]] int dl_iterate_phdr(int (*callback)(struct dl_phdr_info*, size_t, void*), void* data) {
  static const auto real = reinterpret_cast<IterateProc>(dlsym(RTLD_NEXT, "dl_iterate_phdr"));
  gLookups.fetch_add(1);
  return real(callback, data);
}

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
    } else if (command == "vst") {
      Call("vst", "VSTPluginMain", ParseHex(value));
    } else if (command == "macho") {
      Call("macho", "main_macho", ParseHex(value));
    } else if (command == "inert") {
      Inert();
    } else if (command == "threads") {
      Threads(std::atoi(value.c_str()));
    } else if (command == "repeat") {
      const std::size_t comma = value.find(',');
      Repeat(std::atol(value.substr(0, comma).c_str()), ParseHex(value.substr(comma + 1)));
    } else if (command == "calls") {
      Calls(value);
    } else if (command == "symlink") {
      const std::size_t bar = value.find('|');
      const bool ok = symlink(value.substr(0, bar).c_str(), value.substr(bar + 1).c_str()) == 0;
      std::printf("symlink %s\n", ok ? "ok" : "failed");
    } else {
      std::fprintf(stderr, "unknown command: %s\n", arg.c_str());
      return 64;
    }
  }
  std::printf("lookups %d\n", gLookups.load());
  return 0;
}
