/*
 * Times repeated dlopen+dlclose pairs of the shim, a reference module and an empty one, and adds
 * rows that set the shim's median beside the other two. Before timing, it checks that shim and
 * reference need the same libraries and that none of the three modules is already loaded. Both
 * rows are given no limit, so the wall time is shown but not judged.
 */
#include <dlfcn.h>

#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench/elf_sections.h"
#include "bench/figures.h"
#include "bench/samples.h"
#include "bench/table.h"
#include "bench_paths.h"

namespace variant_shim::bench {

// Compared in any order: the toolchain appends libraries of its own (Clang,
// which does not link with --as-needed, adds libm to both).
std::optional<std::string> ReferenceLibrariesDiffer() {
  std::optional<ElfSummary> shim = ReadElfSummary(kBenchShimPath);
  std::optional<ElfSummary> reference = ReadElfSummary(kBenchRuntimePath);
  if (!shim || !reference) return "cannot read the ELF files";
  std::sort(shim->needed.begin(), shim->needed.end());
  std::sort(reference->needed.begin(), reference->needed.end());
  if (shim->needed == reference->needed) return std::nullopt;
  return "the reference needs " + Join(reference->needed) + ", the shim " + Join(shim->needed);
}

// All are opened as hosts open plug-ins (RTLD_LAZY | RTLD_LOCAL).
void ReportLoadUnload(const Settings& settings) {
  const char* figure = "  wall time";
  if (const auto why = ReferenceLibrariesDiffer()) return Failed(figure, *why);
  for (const char* path : {kBenchShimPath, kBenchRuntimePath, kBenchEmptyPath}) {
    // RTLD_NOLOAD loads nothing and returns a handle only for a module already in the process.
    // With such a reference held, the dlopen and dlclose below would just move a count up and
    // down, and the figure would leave out the mapping and relocation work.
    if (dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD) != nullptr) {
      return Failed(figure, "a module is already loaded");
    }
  }
  auto loadUnload = [](benchmark::State& state, const char* path) {
    for (auto _ : state) {
      void* handle = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
      if (handle == nullptr) {
        state.SkipWithError("dlopen failed");
        break;
      }
      dlclose(handle);
    }
  };
  benchmark::RegisterBenchmark("load_shim", loadUnload, kBenchShimPath)
      ->Repetitions(settings.repetitions)
      ->MinTime(settings.minTime);
  benchmark::RegisterBenchmark("load_runtime", loadUnload, kBenchRuntimePath)
      ->Repetitions(settings.repetitions)
      ->MinTime(settings.minTime);
  benchmark::RegisterBenchmark("load_empty", loadUnload, kBenchEmptyPath)
      ->Repetitions(settings.repetitions)
      ->MinTime(settings.minTime);
  auto times = RunBenchmarks();
  // operator[] makes an empty vector for a name that gave no samples, and Median turns that into
  // 0, so this check has to come before the ratios.
  if (times["load_shim"].empty() || times["load_runtime"].empty() || times["load_empty"].empty()) {
    return Failed(figure, "no samples");
  }
  const double shimTime = Median(times["load_shim"]);
  RatioRow(figure, "empty, shim's libraries", shimTime, Median(times["load_runtime"]), std::nullopt);
  RatioRow("  wall time beside the empty module", "empty module", shimTime, Median(times["load_empty"]), std::nullopt);
}

}  // namespace variant_shim::bench
