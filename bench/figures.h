// The groups of figures, a file each: what each Report adds to the table
// (table.h). bench.cpp runs the groups that the command line asks for.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace variant_shim::bench {

struct Settings {
  bool quick = false;
  int repetitions = 25;          // Google Benchmark repetitions per side
  double minTime = 0.05;         // seconds per repetition
  int processSamples = 201;      // fresh processes per side and host
  long callgrindCalls = 100000;  // the smaller of the two call counts
  long callgrindLoads = 100;     // the smaller of the two dlopen+dlclose counts
};

// The scale sweep's (sweep_figures.cpp).
struct SweepSettings {
  int scaleProcesses = 5;  // processes per layout and N, timed
  int scaleProducts = 8;   // pairs per such process
  int bytesProducts = 5;   // first calls per process whose /proc reads are counted
  // Process pairs per K. K=1 takes the most: its per-product figure is one
  // product's, where K=300's is a mean over 300.
  int productPairs[4] = {101, 31, 11, 7};
};

// binary_figures.cpp: what the shim binary is, beside the empty module, and
// the forwarding entry's hot path.
void ReportBinaries();
void ReportDisassembly();

// load_figures.cpp: dlopen + dlclose of the shim, beside the empty module
// linked with the shim's libraries (the reference it is judged against: what
// is left is the cost of the shim's own image) and the empty module without
// them (which shows what the C++ runtime's dependencies add). The wall time
// of that cycle, timed in this process, is reported, not judged (its
// instruction count is); it must run before anything else loads the three
// modules, so that every iteration maps and unmaps each.
void ReportLoadUnload(const Settings& settings);
// Why the load figures' reference module is no fair one, or nothing when it
// needs exactly the libraries that the shim needs, in any order.
std::optional<std::string> ReferenceLibrariesDiffer();

// call_figures.cpp: forwarded calls after the first, beside calling the main
// entry directly.
void ReportForwardedCalls(const Settings& settings);

// instruction_figures.cpp: instructions, counted by callgrind: exact, the
// same every run.
void ReportLoadInstructions(const Settings& settings);
void ReportInstructions(const Settings& settings);
void ReportFirstCallInstructions();
// The instructions callgrind counts inside `function` (and what it calls) in
// one run of `program` with `args`, in an empty environment, its output file
// in `dir`; with `annotation`, the inclusive per-function totals too.
std::optional<long long> CallgrindOf(const std::string& program, const std::string& dir, const std::string& function,
                                     const std::vector<std::string>& args, std::string* annotation = nullptr);

// first_call_figures.cpp: the first call, one fresh process per sample, with
// `extras` extra objects loaded, and with `withMemory` the memory it leaves.
void ReportFirstCall(const Settings& settings, int extras, bool withMemory);

// sweep_figures.cpp: the scale sweep, the first call in a process that holds
// N extra objects, or K products of three variants each, in both Linux
// layouts.
void ReportSweep(const SweepSettings& sweep);

}  // namespace variant_shim::bench
