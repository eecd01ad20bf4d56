/*
 * Gathers the raw numbers behind the figures, from child processes and from Google Benchmark, and
 * reduces them to medians. Run times a child and captures its output, which ParseKeyValues turns
 * into named values; RunBenchmarks runs what callers have registered and returns nanoseconds per
 * iteration under the registered names.
 */
#include "bench/samples.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "support/run_process.h"

namespace variant_shim::bench {
namespace {

class CollectingReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions the library also reports aggregates such as mean and deviation, which
      // must not mix with the samples. The accumulated time is in seconds over all iterations: 0.5
      // s for 1000 of them gives 500000 ns.
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      times[run.run_name.function_name].push_back(run.real_accumulated_time * 1e9 /
                                                  static_cast<double>(run.iterations));
    }
  }
  std::map<std::string, std::vector<double>> times;
};

}  // namespace

ChildResult Run(const std::vector<std::string>& args, bool emptyEnvironment) {
  ChildResult result;
  const auto start = std::chrono::steady_clock::now();
  const variant_shim::test::ProcessResult run = variant_shim::test::RunProcess(args, {}, emptyEnvironment);
  result.wallNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  // Without a regular exit the status is -1, so a caller's test for nonzero covers that case too.
  result.status = run.exited ? run.status : -1;
  result.output = run.out;
  result.error = run.err;
  return result;
}

std::map<std::string, double> ParseKeyValues(const std::string& text) {
  std::map<std::string, double> values;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    double value;
    if (!(fields >> key >> value)) continue;
    if (key == "map") {
      // "map <bytes> <name>": the name, which may hold spaces, is the rest.
      std::string name;
      std::getline(fields >> std::ws, name);
      // The line "map 4096 /lib/a b.so" ends up as 4096 under the key "map /lib/a b.so".
      key += " " + name;
    }
    values[key] = value;
  }
  return values;
}
std::map<std::string, std::vector<double>> RunBenchmarks() {
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Registrations are global: left in place, they would run again in the next call.
  benchmark::ClearRegisteredBenchmarks();
  return reporter.times;
}
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // For 4, 1, 3, 2 the sorted copy gives (values[1] + values[2]) / 2 = 2.5.
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace variant_shim::bench
