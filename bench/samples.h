// How the figures take their samples: child processes, Google Benchmark's
// repetitions, and the median that each figure reports of them.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace variant_shim::bench {

// How a child process ended and what it printed.
struct ChildResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string output;
  std::string error;  // what it printed on its error stream
  double wallNs = 0;  // from before the spawn to after the wait
};

// Runs `args` (the program first), each argument its own argv entry: no
// shell ever parses a path. With `emptyEnvironment` the child inherits no
// environment at all (the program is still found by this process's PATH).
ChildResult Run(const std::vector<std::string>& args, bool emptyEnvironment = false);

// The "key value" lines that a sample program prints, by key; a line
// "map <bytes> <name>" (the name may hold spaces) under the key
// "map <name>".
std::map<std::string, double> ParseKeyValues(const std::string& text);

// Runs the benchmarks registered with Google Benchmark, then unregisters
// them: each repetition's real time per iteration, in nanoseconds, by
// benchmark name.
std::map<std::string, std::vector<double>> RunBenchmarks();

// 0 for no values.
double Median(std::vector<double> values);

}  // namespace variant_shim::bench
