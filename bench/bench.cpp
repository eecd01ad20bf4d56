// Measures every figure of the shim's cost beside the limit it is judged
// against, each pair in this one run, and prints one table.
//
//   variant-shim-bench [--quick] [--only code|load|calls|instructions|first-call|sweep]
//
// --quick is a smoke test: few samples, no figure judged, exit 0 when every
// measurement ran. Without it, the exit status is 1 when a judged figure
// misses its target or a figure could not be measured. Verdicts rest on what
// is exact (what is read from the binary, counts, instructions counted by
// callgrind), on fixed limits for the shim's own resident memory, on the
// first call's ratio of two medians taken in the same run, whose spread lies
// far inside its limit, and on the scale sweep's ratios of what the lookup
// adds in a big process to what it adds in a small one, each side a median
// of interleaved pairs of thread CPU time; never on an absolute time. The
// sweep's ratios move by about 0.1 from run to run on a loaded machine
// (bench/README.md), which a lookup that grows with the process exceeds many
// times over. The other timings are
// reported without a verdict: on a shared machine their spread is as large as
// anything they could show.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/figures.h"
#include "bench/table.h"
#include "bench_paths.h"

using namespace variant_shim::bench;

int main(int argc, char** argv) {
  Settings settings;
  SweepSettings sweep;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else if (std::strcmp(argv[i], "--quick") == 0) {
      settings.quick = true;
      settings.repetitions = 3;
      settings.minTime = 0.01;
      settings.processSamples = 5;
      settings.callgrindCalls = 1000;
      settings.callgrindLoads = 10;
      sweep.scaleProcesses = 1;
      sweep.scaleProducts = 2;
      sweep.bytesProducts = 3;
      for (int& pairs : sweep.productPairs) pairs = 1;
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--only code|load|calls|instructions|first-call|sweep]\n", argv[0]);
      return 2;
    }
  }
  // Repetitions of the two sides of a pair run in random order, interleaved.
  char program[] = "variant-shim-bench";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char* benchArgs[] = {program, interleave, nullptr};
  int benchArgc = 2;
  benchmark::Initialize(&benchArgc, benchArgs);

  auto wanted = [&only](const char* figure) { return only.empty() || only == figure; };
  if (wanted("code")) {
    ReportBinaries();
    ReportDisassembly();
  }
  if (wanted("load")) {
    std::fprintf(stderr, "variant-shim-bench: dlopen+dlclose...\n");
    ReportLoadInstructions(settings);
    ReportLoadUnload(settings);
  }
  if (wanted("calls")) {
    std::fprintf(stderr, "variant-shim-bench: forwarded calls...\n");
    ReportForwardedCalls(settings);
  }
  if (wanted("instructions")) {
    std::fprintf(stderr, "variant-shim-bench: callgrind...\n");
    ReportInstructions(settings);
    ReportFirstCallInstructions();
  }
  if (wanted("first-call")) {
    std::fprintf(stderr, "variant-shim-bench: first call, fresh processes...\n");
    ReportFirstCall(settings, 0, true);
    ReportFirstCall(settings, kBenchExtraObjects, false);
  }
  if (wanted("sweep")) {
    std::fprintf(stderr, "variant-shim-bench: scale sweep...\n");
    ReportSweep(sweep);
  }
  if (!HasRows()) {
    std::fprintf(stderr, "variant-shim-bench: no figure named %s\n", only.c_str());
    return 2;
  }
  PrintTable(settings.quick);
  return ExitStatus(settings.quick);
}
