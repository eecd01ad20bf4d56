// The scale sweep's samples: first calls in a process that holds many loaded
// objects, or many products. Usage:
//
//   variant-shim-bench-sweep scale <dir> bundle|file <objects> before|after query|fallback <products> [shim|direct]
//   variant-shim-bench-sweep products <dir> bundle|file <products> first|floor
//
// <dir> holds the fixtures that bench.cpp copied (sweep_fixtures.h).
//
// scale: loads <objects> copies of one small object, before the shims
// ("before") or after them ("after": the shims are loaded first, then the
// objects, then the calls are made). Then, for each of <products> products,
// one pair, its two sides in alternating order:
//   shim:   dlopen of the product's Mono shim (in "before"), then, timed, dlsym
//           and the first call, which looks up, loads and calls the main;
//   direct: dlopen of a copy of the main, dlsym("QVPluginMain") and one call.
// The first call's time less the direct side's is what the lookup adds: the
// loader's work for the main is on both sides. The shim's own dlopen, which
// a host pays for any plug-in it loads, is timed apart. Each timed side
// starts on caches that EvictCaches has filled with other data. It prints a
// line per pair:
//   pair <first call ns> <direct ns> <bytes read from /proc> <opens> <ioctls> <answered> <shim dlopen ns>
// the times as this thread's CPU time, the counts over the first call.
// "fallback" makes every ioctl on /proc fail with ENOTTY, as on a kernel
// before 6.11, so that the lookup reads the maps file's text.
//
// products: loads the three shims (Mono, SC, Mono SC) of each of <products>
// products, then either makes each shim's first call ("first") or, for each
// product and variant, opens its main, looks its entry up and calls it with
// the variant's flags ("floor": the shims loaded and never called, the mains
// called directly, each call paying what the scale sweep's direct side pays).
// It prints
//   ns <this thread's CPU time from the first load to the last call>
//   bytes <read from /proc in that time>
//
// Every call must hand back the main's record for the variant's flags;
// otherwise the process exits 1.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/fixture_effect.h"
#include "bench/proc_reads.h"
#include "bench/sweep_fixtures.h"

using namespace variant_shim::bench;

namespace {

using VstEntry = void* (*)(void*);
using MainEntry = void* (*)(void*, std::uint32_t);

long long ThreadNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "variant-shim-bench-sweep: %s\n", what.c_str());
  std::exit(1);
}

void* Open(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) Fail("cannot load " + path + ": " + dlerror());
  return handle;
}

void Check(void* effect, std::uint32_t flags, const std::string& what) {
  const auto* record = static_cast<const BenchEffect*>(effect);
  if (record == nullptr || record->magic != kBenchEffectMagic || record->flags != flags) {
    Fail(what + " did not reach the main's record for flags " + std::to_string(flags));
  }
}

void* FirstCall(void* shim, std::uint32_t flags, const std::string& path) {
  auto* entry = reinterpret_cast<VstEntry>(dlsym(shim, "VSTPluginMain"));
  if (entry == nullptr) Fail(path + " has no VSTPluginMain");
  void* effect = entry(nullptr);
  Check(effect, flags, "the first call of " + path);
  return effect;
}

void CallMain(void* main, std::uint32_t flags, const std::string& path) {
  auto* entry = reinterpret_cast<MainEntry>(dlsym(main, "QVPluginMain"));
  if (entry == nullptr) Fail(path + " has no QVPluginMain");
  Check(entry(nullptr, flags), flags, "the call of " + path);
}

Layout ParseLayout(const char* text) {
  if (std::strcmp(text, "bundle") == 0) return Layout::kBundle;
  if (std::strcmp(text, "file") == 0) return Layout::kFile;
  Fail(std::string("no layout ") + text);
}

// Writes a buffer larger than the processor's private caches, before each
// timed side: each side's dlopen of a main compares its path with every
// loaded object's name, and a side that ran right after the other's walk
// would find those names in the cache, where the first call's lookup, which
// runs before its dlopen, has pushed some of them out. A host's first call
// follows work of the host's own.
void EvictCaches() {
  static std::vector<unsigned char> buffer(8 << 20);
  for (std::size_t i = 0; i < buffer.size(); i += 64) ++buffer[i];
  asm volatile("" : : "r"(buffer.data()) : "memory");
}

// The two sides of a pair, each a function of its own, which callgrind can
// count alone (--toggle-collect).
[[gnu::noinline]] void SweepFirstCall(void* shim, const std::string& path) { FirstCall(shim, 1, path); }
[[gnu::noinline]] void SweepDirectCall(const std::string& path) { CallMain(Open(path), 1, path); }

// Which sides of each pair run: both, timed, or one alone, for callgrind to
// count it in a process whose loaded objects are those the other side meets
// (the shim loaded either way): each dlopen updates the loader's table of
// objects, whose cost steps where the table grows, and a side run after the
// other would meet a table that the other side's dlopen grew.
enum class Sides { kBoth, kShim, kDirect };

int Scale(const std::string& dir, Layout layout, int objects, bool shimsFirst, int products, Sides sides) {
  std::vector<void*> shims(static_cast<std::size_t>(products), nullptr);
  auto shimPath = [&](int p) { return SweepExecutable(dir, layout, p, "Mono"); };
  if (shimsFirst) {
    for (int p = 0; p < products; ++p) shims[p] = Open(shimPath(p));
  }
  for (int i = 0; i < objects; ++i) Open(SweepObject(dir, i));

  for (int p = 0; p < products; ++p) {
    long long shimNs = 0;
    long long directNs = 0;
    long long loadNs = 0;  // the shim's own dlopen, in "before"
    ProcReads reads;
    auto shimSide = [&] {
      const long long loadStart = ThreadNs();
      void* shim = shims[p] != nullptr ? shims[p] : Open(shimPath(p));
      loadNs = ThreadNs() - loadStart;
      EvictCaches();
      const long long start = ThreadNs();
      StartCountingProcReads();
      SweepFirstCall(shim, shimPath(p));
      reads = StopCountingProcReads();
      shimNs = ThreadNs() - start;
    };
    auto directSide = [&] {
      const std::string path = SweepDirect(dir, layout, p);
      EvictCaches();
      const long long start = ThreadNs();
      SweepDirectCall(path);
      directNs = ThreadNs() - start;
    };
    if (sides == Sides::kShim) {
      shimSide();
    } else if (sides == Sides::kDirect) {
      if (shims[p] == nullptr) shims[p] = Open(shimPath(p));
      directSide();
    } else if (p % 2 == 0) {  // alternating which side goes first spreads any drift over both
      shimSide();
      directSide();
    } else {
      directSide();
      shimSide();
    }
    if (reads.opens < 0) Fail("a descriptor under /proc lay beyond the counted range");
    std::printf("pair %lld %lld %lld %ld %ld %ld %lld\n", shimNs, directNs, reads.bytes, reads.opens, reads.ioctls,
                reads.ioctlAnswers, loadNs);
  }
  return 0;
}

int Products(const std::string& dir, Layout layout, int products, bool call) {
  std::vector<void*> shims;
  StartCountingProcReads();
  const long long start = ThreadNs();
  for (int p = 0; p < products; ++p) {
    for (int v = 0; v < kSweepVariants; ++v) shims.push_back(Open(SweepExecutable(dir, layout, p, kSweepTags[v])));
  }
  for (int p = 0; p < products; ++p) {
    if (call) {
      for (int v = 0; v < kSweepVariants; ++v) {
        FirstCall(shims[static_cast<std::size_t>(p * kSweepVariants + v)], kSweepTagFlags[v],
                  SweepExecutable(dir, layout, p, kSweepTags[v]));
      }
    } else {
      // What the direct side of the scale sweep pays for each call: the
      // main opened and its entry looked up, then the call. Each variant's
      // shim must open the main for itself, and glibc's dlopen of an object
      // already loaded still matches its name against every loaded object's,
      // so the floor opens it once per variant too.
      const std::string path = SweepExecutable(dir, layout, p, nullptr);
      for (int v = 0; v < kSweepVariants; ++v) CallMain(Open(path), kSweepTagFlags[v], path);
    }
  }
  const long long elapsed = ThreadNs() - start;
  const ProcReads reads = StopCountingProcReads();
  std::printf("ns %lld\nbytes %lld\n", elapsed, reads.bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 8 || argc == 9) && std::strcmp(argv[1], "scale") == 0) {
    const bool before = std::strcmp(argv[5], "before") == 0;
    const bool fallback = std::strcmp(argv[6], "fallback") == 0;
    if ((!before && std::strcmp(argv[5], "after") != 0) || (!fallback && std::strcmp(argv[6], "query") != 0)) {
      Fail("usage: scale <dir> bundle|file <objects> before|after query|fallback <products>");
    }
    Sides sides = Sides::kBoth;
    if (argc == 9) {
      if (std::strcmp(argv[8], "shim") == 0) {
        sides = Sides::kShim;
      } else if (std::strcmp(argv[8], "direct") == 0) {
        sides = Sides::kDirect;
      } else {
        Fail("usage: scale <dir> bundle|file <objects> before|after query|fallback <products> [shim|direct]");
      }
    }
    RefuseProcIoctls(fallback);
    return Scale(argv[2], ParseLayout(argv[3]), std::atoi(argv[4]), !before, std::atoi(argv[7]), sides);
  }
  if (argc == 6 && std::strcmp(argv[1], "products") == 0) {
    const bool call = std::strcmp(argv[5], "first") == 0;
    if (!call && std::strcmp(argv[5], "floor") != 0) Fail("usage: products <dir> bundle|file <products> first|floor");
    return Products(argv[2], ParseLayout(argv[3]), std::atoi(argv[4]), call);
  }
  std::fprintf(stderr,
               "usage: %s scale <dir> bundle|file <objects> before|after query|fallback <products>\n"
               "       %s products <dir> bundle|file <products> first|floor\n",
               argv[0], argv[0]);
  return 2;
}
