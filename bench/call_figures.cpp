#include <dlfcn.h>

#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/counting_interposer.h"
#include "bench/figures.h"
#include "bench/fixture_effect.h"
#include "bench/samples.h"
#include "bench/table.h"
#include "bench_paths.h"

namespace variant_shim::bench {
namespace {

using VstEntry = void* (*)(void*);
using MainEntry = void* (*)(void*, std::uint32_t);

VstEntry volatile gForwarded = nullptr;
MainEntry volatile gDirect = nullptr;
char gHost;  // stands for the host's callback: passed on, never called

}  // namespace

void ReportForwardedCalls(const Settings& settings) {
  void* shim = dlopen(kBenchShimPath, RTLD_NOW | RTLD_LOCAL);
  void* main = dlopen(kBenchMainPath, RTLD_NOW | RTLD_LOCAL);
  if (shim == nullptr || main == nullptr) return Failed("forwarded call", "cannot load the fixtures");
  gForwarded = reinterpret_cast<VstEntry>(dlsym(shim, "VSTPluginMain"));
  gDirect = reinterpret_cast<MainEntry>(dlsym(main, "QVPluginMain"));
  if (gForwarded == nullptr || gDirect == nullptr) return Failed("forwarded call", "missing entries");

  // The first call: it must allocate and lock, which also shows that the
  // counters see the shim's calls at all.
  const long allocationsBefore = gAllocationCount.load();
  const long locksBefore = gLockCount.load();
  void* first = gForwarded(&gHost);
  const long firstAllocations = gAllocationCount.load() - allocationsBefore;
  const long firstLocks = gLockCount.load() - locksBefore;
  const auto* record = static_cast<const BenchEffect*>(first);
  if (record == nullptr || record != gDirect(&gHost, 1) || record->magic != kBenchEffectMagic) {
    return Failed("forwarded call", "the shim did not forward to the main plug-in");
  }

  constexpr long kCountedCalls = 1000000;
  const long allocationsStart = gAllocationCount.load();
  const long locksStart = gLockCount.load();
  for (long i = 0; i < kCountedCalls; ++i) benchmark::DoNotOptimize(gForwarded(&gHost));
  const long allocations = gAllocationCount.load() - allocationsStart;
  const long locks = gLockCount.load() - locksStart;
  const bool countersWork = firstAllocations > 0 && firstLocks > 0;
  AddRow({"allocations+locks, forwarded calls", Format("%ld + %ld in %ld calls", allocations, locks, kCountedCalls),
          Format("first call: %ld + %ld", firstAllocations, firstLocks), Format("%ld", allocations + locks),
          "0 (first call > 0)", countersWork && allocations == 0 && locks == 0});

  auto forwarded = [](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(gForwarded(&gHost));
  };
  auto direct = [](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(gDirect(&gHost, 1));
  };
  benchmark::RegisterBenchmark("call_forwarded", forwarded)
      ->Repetitions(settings.repetitions)
      ->MinTime(settings.minTime);
  benchmark::RegisterBenchmark("call_direct", direct)->Repetitions(settings.repetitions)->MinTime(settings.minTime);
  auto times = RunBenchmarks();
  if (times["call_forwarded"].empty() || times["call_direct"].empty()) {
    return Failed("forwarded call", "no samples");
  }
  RatioRow("forwarded call, after the first", "direct via pointer", Median(times["call_forwarded"]),
           Median(times["call_direct"]), std::nullopt);
}

}  // namespace variant_shim::bench
