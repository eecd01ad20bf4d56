// Runs under callgrind, which counts the instructions of RunForwarded or
// RunDirect only (--toggle-collect). Usage:
//
//   variant-shim-bench-calls forward|direct <calls> [<shim.so> <main.so>]
//
// The fixtures default to this build's; bench.cpp passes copies without debug
// information, which valgrind reads whatever the compiler wrote.
//
// Both sides are loaded and the shim's first call (the lookup) is made before
// either loop, so the counts cover steady-state calls only. bench.cpp runs it
// for two call counts and takes the difference, which leaves the cost of one
// call with the loop's fixed set-up cancelled out.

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

int main(int argc, char** argv) {
  if ((argc != 3 && argc != 5) || (std::strcmp(argv[1], "forward") != 0 && std::strcmp(argv[1], "direct") != 0)) {
    std::fprintf(stderr, "usage: %s forward|direct <calls> [<shim.so> <main.so>]\n", argv[0]);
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
