// Runs under callgrind, which counts the instructions of RunForwarded,
// RunDirect, RunLoads or RunFirstCall only (--toggle-collect). Usage:
//
//   variant-shim-bench-calls forward|direct <calls> [<shim.so> <main.so>]
//   variant-shim-bench-calls load <times> <module.so>
//   variant-shim-bench-calls first <shim.so>
//
// The fixtures default to this build's; bench.cpp passes copies without debug
// information, which valgrind reads whatever the compiler wrote.
//
// forward|direct: both sides are loaded and the shim's first call (the
// lookup) is made before either loop, so the counts cover steady-state calls
// only. load: the module is opened as hosts open plug-ins and closed again,
// <times> times; nothing else has it loaded, so each time maps and unmaps it.
// This program needs the C++ runtime, as a C++ host does (bench/CMakeLists.txt),
// so that a module's load finds those libraries loaded already.
//
// bench.cpp runs it for two counts and takes the difference, which leaves the
// cost of one call, or of one dlopen+dlclose, with the fixed set-up cancelled.
// first: the shim is loaded as hosts load plug-ins (RTLD_LAZY | RTLD_LOCAL),
// then RunFirstCall makes its first call once in the process: the whole
// lookup, the binding of the shim's imports on their first use, and the
// main's load and call. It exits 0 only when that call handed back the main's
// Mono record.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/fixture_effect.h"
#include "bench_paths.h"

namespace {

using VstEntry = void* (*)(void*);
using MainEntry = void* (*)(void*, std::uint32_t);

// Read through a volatile each time, as a host reads the pointer it stored:
// the compiler cannot hoist or fold the call.
VstEntry volatile gForwarded = nullptr;
MainEntry volatile gDirect = nullptr;
void* volatile gSink = nullptr;

}  // namespace

extern "C" [[gnu::noinline]] void RunForwarded(long calls) {
  for (long i = 0; i < calls; ++i) gSink = gForwarded(nullptr);
}

extern "C" [[gnu::noinline]] void RunDirect(long calls) {
  for (long i = 0; i < calls; ++i) gSink = gDirect(nullptr, 1);
}

// False when a dlopen failed: a count of a failed load is no figure.
extern "C" [[gnu::noinline]] bool RunLoads(const char* path, long times) {
  for (long i = 0; i < times; ++i) {
    void* handle = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) return false;
    dlclose(handle);
  }
  return true;
}

// The shim's first call, which no earlier call in the process has made.
extern "C" [[gnu::noinline]] void* RunFirstCall(VstEntry entry) { return entry(nullptr); }

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "first") == 0) {
    void* shim = dlopen(argv[2], RTLD_LAZY | RTLD_LOCAL);
    auto* entry = shim == nullptr ? nullptr : reinterpret_cast<VstEntry>(dlsym(shim, "VSTPluginMain"));
    if (entry == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", argv[2], dlerror());
      return 1;
    }
    const auto* record = static_cast<const BenchEffect*>(RunFirstCall(entry));
    if (record == nullptr || record->magic != kBenchEffectMagic || record->flags != 1) {
      std::fprintf(stderr, "the first call did not reach the main plug-in's Mono record\n");
      return 1;
    }
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "load") == 0) {
    if (dlopen(argv[3], RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD) != nullptr) {
      std::fprintf(stderr, "%s is loaded already\n", argv[3]);
      return 1;
    }
    if (!RunLoads(argv[3], std::strtol(argv[2], nullptr, 10))) {
      std::fprintf(stderr, "cannot load %s: %s\n", argv[3], dlerror());
      return 1;
    }
    return 0;
  }
  if ((argc != 3 && argc != 5) || (std::strcmp(argv[1], "forward") != 0 && std::strcmp(argv[1], "direct") != 0)) {
    std::fprintf(stderr,
                 "usage: %s forward|direct <calls> [<shim.so> <main.so>]\n       %s load <times> <module.so>\n"
                 "       %s first <shim.so>\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  }
  const long calls = std::strtol(argv[2], nullptr, 10);
  void* shim = dlopen(argc == 5 ? argv[3] : kBenchShimPath, RTLD_NOW | RTLD_LOCAL);
  void* main = dlopen(argc == 5 ? argv[4] : kBenchMainPath, RTLD_NOW | RTLD_LOCAL);
  if (shim == nullptr || main == nullptr) {
    std::fprintf(stderr, "cannot load the fixtures: %s\n", dlerror());
    return 1;
  }
  gForwarded = reinterpret_cast<VstEntry>(dlsym(shim, "VSTPluginMain"));
  gDirect = reinterpret_cast<MainEntry>(dlsym(main, "QVPluginMain"));
  if (gForwarded == nullptr || gDirect == nullptr) return 1;

  // The first call resolves; both must then reach the same effect record.
  const auto* forwarded = static_cast<const BenchEffect*>(gForwarded(nullptr));
  const auto* direct = static_cast<const BenchEffect*>(gDirect(nullptr, 1));
  if (forwarded == nullptr || forwarded != direct || forwarded->magic != kBenchEffectMagic) {
    std::fprintf(stderr, "the shim did not forward to the main plug-in\n");
    return 1;
  }

  if (argv[1][0] == 'f') {
    RunForwarded(calls);
  } else {
    RunDirect(calls);
  }
  return 0;
}
