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

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/counting_interposer.h"
#include "bench/elf_sections.h"
#include "bench/fixture_effect.h"
#include "bench/sweep_fixtures.h"
#include "bench_paths.h"
#include "support/run_process.h"

using namespace variant_shim::bench;

namespace {

using VstEntry = void* (*)(void*);
using MainEntry = void* (*)(void*, std::uint32_t);

struct Settings {
  bool quick = false;
  int repetitions = 25;         // Google Benchmark repetitions per side
  double minTime = 0.05;        // seconds per repetition
  int processSamples = 201;     // fresh processes per side and host
  long callgrindCalls = 100000;  // the smaller of the two call counts
  long callgrindLoads = 100;     // the smaller of the two dlopen+dlclose counts
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string Time(double ns) {
  if (ns < 1e3) return Format("%.2f ns", ns);
  if (ns < 1e6) return Format("%.1f us", ns / 1e3);
  return Format("%.2f ms", ns / 1e6);
}

std::string KiB(double bytes) { return Format("%.0f KiB", bytes / 1024); }
std::string ExtraKiB(double bytes) { return Format("%+.0f KiB", bytes / 1024); }

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
  return out.empty() ? std::string("none") : out;
}

// ---------------------------------------------------------------------------
// The table.

struct Row {
  std::string figure;
  std::string measured;
  std::string limit;
  std::string compared;  // ratio or extra
  std::string target;
  std::optional<bool> pass;  // nothing: reported, not judged
  bool ran = true;           // false: the figure could not be measured
};

std::vector<Row> gRows;
std::vector<std::string> gNotes;  // details printed after the table
bool gFailedToRun = false;

void AddRow(Row row) { gRows.push_back(std::move(row)); }

void Failed(const std::string& figure, const std::string& why) {
  gFailedToRun = true;
  AddRow({figure, "did not run: " + why, "", "", "", false, false});
}

void PrintTable(bool quick) {
  const char* headers[] = {"figure", "measured", "limit", "ratio/extra", "target", "result"};
  std::vector<std::vector<std::string>> cells;
  for (const Row& r : gRows) {
    std::string verdict = !r.ran ? "FAILED" : !r.pass ? "info" : quick ? "ran" : *r.pass ? "pass" : "MISS";
    cells.push_back({r.figure, r.measured, r.limit, r.compared, r.target, verdict});
  }
  std::size_t width[6];
  for (int c = 0; c < 6; ++c) {
    width[c] = std::strlen(headers[c]);
    for (const auto& row : cells) width[c] = std::max(width[c], row[c].size());
  }
  auto line = [&](const std::vector<std::string>& row) {
    std::string out = "|";
    for (int c = 0; c < 6; ++c) out += " " + row[c] + std::string(width[c] - row[c].size(), ' ') + " |";
    std::puts(out.c_str());
  };
  line({headers[0], headers[1], headers[2], headers[3], headers[4], headers[5]});
  std::string rule = "|";
  for (int c = 0; c < 6; ++c) rule += std::string(width[c] + 2, '-') + "|";
  std::puts(rule.c_str());
  for (const auto& row : cells) line(row);
}

// ---------------------------------------------------------------------------
// Child processes. Every argument is passed as its own argv entry: no shell
// ever parses a path.

struct ChildResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string output;
  std::string error;  // what it printed on its error stream
  double wallNs = 0;  // from before the spawn to after the wait
};

// With `emptyEnvironment` the child inherits no environment at all (the
// program is still found by this process's PATH).
ChildResult Run(const std::vector<std::string>& args, bool emptyEnvironment = false) {
  ChildResult result;
  const auto start = std::chrono::steady_clock::now();
  const variant_shim::test::ProcessResult run = variant_shim::test::RunProcess(args, {}, emptyEnvironment);
  result.wallNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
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
      key += " " + name;
    }
    values[key] = value;
  }
  return values;
}

// ---------------------------------------------------------------------------
// Google Benchmark, with a reporter that keeps each repetition's time per
// iteration (real time, nanoseconds) by benchmark name.

class CollectingReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      times[run.run_name.function_name].push_back(run.real_accumulated_time * 1e9 /
                                                  static_cast<double>(run.iterations));
    }
  }
  std::map<std::string, std::vector<double>> times;
};

std::map<std::string, std::vector<double>> RunBenchmarks() {
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::ClearRegisteredBenchmarks();
  return reporter.times;
}

// Without a target the ratio is reported, not judged.
void RatioRow(const std::string& figure, const std::string& limitName, double measured, double limit,
              std::optional<double> target) {
  const double ratio = measured / limit;
  AddRow({figure, Time(measured), limitName + " " + Time(limit), Format("%.3f", ratio),
          target ? Format("<= %.2f", *target) : "-", target ? std::optional<bool>(ratio <= *target) : std::nullopt});
}

// ---------------------------------------------------------------------------
// What the shim binary is, beside the empty module.

void ReportBinaries() {
  const std::optional<ElfSummary> shim = ReadElfSummary(kBenchShimPath);
  const std::optional<ElfSummary> empty = ReadElfSummary(kBenchEmptyPath);
  if (!shim || !empty) return Failed("load-time code (.init_array)", "cannot read the ELF files");

  auto sizeOf = [](const ElfSummary& s, const std::string& name) -> std::optional<std::uint64_t> {
    for (const ElfSection& section : s.sections) {
      if (section.name == name) return section.size;
    }
    return std::nullopt;
  };
  const std::uint64_t shimInit = sizeOf(*shim, ".init_array").value_or(0);
  const std::uint64_t emptyInit = sizeOf(*empty, ".init_array").value_or(0);
  const bool noPreinit = !sizeOf(*shim, ".preinit_array");
  // Load-time code of ours would show as .init_array entries beyond the
  // toolchain's own, which the empty module has as well.
  const bool same = shimInit == emptyInit && shim->initializers == empty->initializers &&
                    shim->hasInitFunction == empty->hasInitFunction && noPreinit;
  AddRow({"load-time code: .init_array", Format("%llu B (%s)", static_cast<unsigned long long>(shimInit),
                                                Join(shim->initializers).c_str()),
          Format("empty module %llu B (%s)", static_cast<unsigned long long>(emptyInit),
                 Join(empty->initializers).c_str()),
          Format("%+lld B", static_cast<long long>(shimInit) - static_cast<long long>(emptyInit)),
          "+0 B, same entries", same});

  std::string table = "Sections (bytes), shim beside the empty module built with the same flags:\n";
  table += Format("  %-20s %10s %10s\n", "section", "shim", "empty");
  std::vector<std::string> names;
  for (const ElfSection& s : shim->sections) names.push_back(s.name);
  for (const ElfSection& s : empty->sections) {
    if (std::find(names.begin(), names.end(), s.name) == names.end()) names.push_back(s.name);
  }
  std::uint64_t shimAlloc = 0, emptyAlloc = 0;
  for (const ElfSection& s : shim->sections) shimAlloc += s.allocated ? s.size : 0;
  for (const ElfSection& s : empty->sections) emptyAlloc += s.allocated ? s.size : 0;
  for (const std::string& name : names) {
    auto cell = [&](const ElfSummary& e) {
      const auto size = sizeOf(e, name);
      return size ? std::to_string(*size) : std::string("-");
    };
    table += Format("  %-20s %10s %10s\n", name.c_str(), cell(*shim).c_str(), cell(*empty).c_str());
  }
  table += Format("  %-20s %10llu %10llu\n", "(loaded, total)", static_cast<unsigned long long>(shimAlloc),
                  static_cast<unsigned long long>(emptyAlloc));
  table += Format("  %-20s %10llu %10llu\n", "(file size)", static_cast<unsigned long long>(shim->fileSize),
                  static_cast<unsigned long long>(empty->fileSize));
  table += "  DT_NEEDED shim:  " + Join(shim->needed) + "\n";
  table += "  DT_NEEDED empty: " + Join(empty->needed) + "\n";
  table += std::string("  DT_INIT (toolchain _init): shim ") + (shim->hasInitFunction ? "yes" : "no") + ", empty " +
           (empty->hasInitFunction ? "yes" : "no");
  gNotes.push_back(table);
}

// The forwarding entry's machine code. Its hot path, the instructions that
// run when the lookup is done (from the entry, falling through every
// conditional branch, to the first jmp or ret), must be loads, tests,
// conditional branches and a tail jump: no call and no locked instruction.
// Calls on the cold path, the first call's, are allowed.
void ReportDisassembly() {
  const char* figure = "VSTPluginMain hot path (objdump -d)";
  const ChildResult objdump =
      Run({"objdump", "-d", "--no-show-raw-insn", "--disassemble=VSTPluginMain", kBenchShimPath});
  if (objdump.status != 0) return Failed(figure, "objdump failed");
  std::vector<std::string> hot;
  std::string listing;
  std::istringstream in(objdump.output);
  std::string text;
  bool inside = false, hotEnded = false;
  while (std::getline(in, text)) {
    if (text.find("<VSTPluginMain>:") != std::string::npos) inside = true;
    if (!inside) continue;
    const std::size_t tab = text.find(":\t");
    if (tab == std::string::npos) continue;
    std::string insn = text.substr(tab + 2);
    listing += "  " + insn + "\n";
    const std::string op = insn.substr(0, insn.find(' '));
    if (hotEnded || op.rfind("nop", 0) == 0) continue;
    hot.push_back(insn);
    hotEnded = op == "jmp" || op.rfind("ret", 0) == 0;
  }
  if (hot.empty()) return Failed(figure, "no VSTPluginMain in the shim");
  bool call = false, locked = false;
  std::string shape;
  for (const std::string& insn : hot) {
    const std::string op = insn.substr(0, insn.find(' '));
    call = call || op.rfind("call", 0) == 0;
    locked = locked || op.rfind("lock", 0) == 0 || op.rfind("xchg", 0) == 0;
    shape += (shape.empty() ? "" : " ") + op;
  }
  const bool tailJump = hot.back().rfind("jmp", 0) == 0 && hot.back().find('*') != std::string::npos;
  AddRow({figure, Format("%zu insns", hot.size()), "load,test,load,tail jmp",
          std::string(call ? "call " : "") + (locked ? "lock " : "") + (tailJump ? "tail jmp" : "no tail jmp"),
          "no call/lock, jmp *", !call && !locked && tailJump});
  gNotes.push_back("VSTPluginMain in the shim, hot path: " + shape + "\n" + listing);
}

// ---------------------------------------------------------------------------
// dlopen + dlclose of the shim, beside the empty module linked with the
// shim's libraries (the reference it is judged against: what is left is the
// cost of the shim's own image) and the empty module without them (which
// shows what the C++ runtime's dependencies add).

// Why the reference is no fair one, or nothing when it needs exactly the
// libraries that the shim needs. In any order: the toolchain appends its own
// (Clang, which does not link with --as-needed, adds libm to both).
std::optional<std::string> ReferenceLibrariesDiffer() {
  std::optional<ElfSummary> shim = ReadElfSummary(kBenchShimPath);
  std::optional<ElfSummary> reference = ReadElfSummary(kBenchRuntimePath);
  if (!shim || !reference) return "cannot read the ELF files";
  std::sort(shim->needed.begin(), shim->needed.end());
  std::sort(reference->needed.begin(), reference->needed.end());
  if (shim->needed == reference->needed) return std::nullopt;
  return "the reference needs " + Join(reference->needed) + ", the shim " + Join(shim->needed);
}

// The wall time of that cycle, timed in this process: reported, not judged
// (its instruction count is). All are opened as hosts open plug-ins
// (RTLD_LAZY | RTLD_LOCAL). Run before anything else loads them, so that
// every iteration maps and unmaps each.
void ReportLoadUnload(const Settings& settings) {
  const char* figure = "  wall time";
  if (const auto why = ReferenceLibrariesDiffer()) return Failed(figure, *why);
  for (const char* path : {kBenchShimPath, kBenchRuntimePath, kBenchEmptyPath}) {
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
  if (times["load_shim"].empty() || times["load_runtime"].empty() || times["load_empty"].empty()) {
    return Failed(figure, "no samples");
  }
  const double shimTime = Median(times["load_shim"]);
  RatioRow(figure, "empty, shim's libraries", shimTime, Median(times["load_runtime"]), std::nullopt);
  RatioRow("  wall time beside the empty module", "empty module", shimTime, Median(times["load_empty"]),
           std::nullopt);
}

// ---------------------------------------------------------------------------
// Forwarded calls after the first, beside calling the main entry directly.

VstEntry volatile gForwarded = nullptr;
MainEntry volatile gDirect = nullptr;
char gHost;  // stands for the host's callback: passed on, never called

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

// ---------------------------------------------------------------------------
// Instructions, counted by callgrind: exact, the same every run.

// A copy of the calls program and of both fixture bundles, without debug
// information: valgrind 3.19 cannot read the DWARF 5 that clang 14 writes,
// and callgrind needs only the symbol tables to name the functions it counts.
// The bundles keep their layout and Info.plist, so the shim resolves as built.
struct StrippedFixtures {
  std::string dir, program, shim, main, runtime, empty;
};

std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string Leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// <bundle>.vst/Contents/<machine>/<file>.so: copies Info.plist and the
// stripped executable under `into`, and returns the copy's executable path.
std::optional<std::string> CopyBundle(const std::string& executable, const std::string& into) {
  const std::string machineDir = Parent(executable);
  const std::string contents = Parent(machineDir);
  const std::string bundle = Parent(contents);
  const std::string copyMachineDir = into + "/" + Leaf(bundle) + "/Contents/" + Leaf(machineDir);
  std::error_code error;
  std::filesystem::create_directories(copyMachineDir, error);
  if (error) return std::nullopt;
  std::filesystem::copy_file(contents + "/Info.plist", Parent(copyMachineDir) + "/Info.plist", error);
  if (error) return std::nullopt;
  const std::string copy = copyMachineDir + "/" + Leaf(executable);
  if (Run({"objcopy", "--strip-debug", executable, copy}).status != 0) return std::nullopt;
  return copy;
}

std::optional<StrippedFixtures> MakeStrippedFixtures() {
  char dir[] = "/tmp/variant-shim-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return std::nullopt;
  StrippedFixtures f;
  f.dir = dir;
  f.program = f.dir + "/variant-shim-bench-calls";
  f.runtime = f.dir + "/" + Leaf(kBenchRuntimePath);
  f.empty = f.dir + "/" + Leaf(kBenchEmptyPath);
  const auto shim = CopyBundle(kBenchShimPath, f.dir);
  const auto main = CopyBundle(kBenchMainPath, f.dir);
  auto strip = [](const std::string& from, const std::string& to) {
    return Run({"objcopy", "--strip-debug", from, to}).status == 0;
  };
  if (!shim || !main || !strip(kBenchCallsProgram, f.program) || !strip(kBenchRuntimePath, f.runtime) ||
      !strip(kBenchEmptyPath, f.empty) || chmod(f.program.c_str(), 0755) != 0) {
    std::error_code ignored;
    std::filesystem::remove_all(f.dir, ignored);
    return std::nullopt;
  }
  f.shim = *shim;
  f.main = *main;
  return f;
}

// The instructions callgrind counts inside `function` (and what it calls) in
// one run of the calls program with `args`. With `annotation`, callgrind's
// inclusive per-function totals of that run go there too.
std::optional<long long> CallgrindRun(const StrippedFixtures& fixtures, const std::string& function,
                                      const std::vector<std::string>& args, std::string* annotation = nullptr) {
  const std::string out = fixtures.dir + "/callgrind.out";
  std::vector<std::string> command = {"valgrind", "--tool=callgrind", "-q", "--callgrind-out-file=" + out,
                                      "--collect-atstart=no", "--toggle-collect=" + function, fixtures.program};
  command.insert(command.end(), args.begin(), args.end());
  // The loader's string comparisons take more or fewer instructions with
  // where the strings lie, which moves with the size of the environment (by
  // about 2% of a dlopen+dlclose): an empty one makes the counts the same
  // for every user and every shell. The temporary folder's name has a fixed
  // length, for the same reason.
  const ChildResult r = Run(command, true);
  std::optional<long long> total;
  std::ifstream file(out);
  std::string text;
  while (std::getline(file, text)) {
    if (text.rfind("totals: ", 0) == 0 || text.rfind("summary: ", 0) == 0) {
      total = std::atoll(text.c_str() + text.find(' ') + 1);
    }
  }
  if (annotation != nullptr && r.status == 0) {
    *annotation = Run({"callgrind_annotate", "--inclusive=yes", "--threshold=100", out}).output;
  }
  std::remove(out.c_str());
  if (r.status != 0) return std::nullopt;
  return total;
}

// The same for `mode`, the count, then `args`.
std::optional<long long> CallgrindCount(const StrippedFixtures& fixtures, const std::string& mode,
                                        const std::string& function, long count,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> all = {mode, std::to_string(count)};
  all.insert(all.end(), args.begin(), args.end());
  return CallgrindRun(fixtures, function, all);
}

// Instructions per repetition of what `function` repeats, from runs with n
// and with 2n repetitions: their difference leaves one repetition's cost,
// the program's set-up cancelled out.
std::optional<double> CallgrindPerRepetition(const StrippedFixtures& fixtures, const std::string& mode,
                                             const std::string& function, long n,
                                             const std::vector<std::string>& args) {
  const auto once = CallgrindCount(fixtures, mode, function, n, args);
  const auto twice = CallgrindCount(fixtures, mode, function, 2 * n, args);
  if (!once || !twice) return std::nullopt;
  return static_cast<double>(*twice - *once) / static_cast<double>(n);
}

// The judged load figure. The shim and the reference make the same system
// calls and take the same page faults per dlopen+dlclose (each maps four
// segments from one open file), so what tells them apart is the loader's own
// work, which callgrind counts exactly, the same in every run.
void ReportLoadInstructions(const Settings& settings) {
  const char* figure = "dlopen+dlclose of the shim, instructions";
  if (const auto why = ReferenceLibrariesDiffer()) return Failed(figure, *why);
  if (Run({"valgrind", "--version"}).status != 0) return Failed(figure, "valgrind is not installed");
  const std::optional<StrippedFixtures> fixtures = MakeStrippedFixtures();
  if (!fixtures) return Failed(figure, "cannot copy the fixtures (objcopy)");
  const long n = settings.callgrindLoads;
  const auto shim = CallgrindPerRepetition(*fixtures, "load", "RunLoads", n, {fixtures->shim});
  const auto reference = CallgrindPerRepetition(*fixtures, "load", "RunLoads", n, {fixtures->runtime});
  const auto empty = CallgrindPerRepetition(*fixtures, "load", "RunLoads", n, {fixtures->empty});
  std::error_code ignored;
  std::filesystem::remove_all(fixtures->dir, ignored);
  if (!shim || !reference || !empty) return Failed(figure, "callgrind failed");
  const double ratio = *shim / *reference;
  // At most twice: what the shim's own image adds to a load stays below what
  // loading any C++ module costs a host already.
  AddRow({figure, Format("%.0f", *shim), Format("empty, shim's libraries %.0f", *reference), Format("%.3f", ratio),
          "<= 2.00", ratio <= 2.00});
  gNotes.push_back(Format("callgrind, instructions per dlopen+dlclose: shim %.0f, empty module with the shim's "
                          "libraries %.0f, empty module %.0f (from %ld and %ld of each)",
                          *shim, *reference, *empty, n, 2 * n));
}

void ReportInstructions(const Settings& settings) {
  const char* figure = "instructions per forwarded call";
  if (Run({"valgrind", "--version"}).status != 0) return Failed(figure, "valgrind is not installed");
  const std::optional<StrippedFixtures> fixtures = MakeStrippedFixtures();
  if (!fixtures) return Failed(figure, "cannot copy the fixtures (objcopy)");
  const long n = settings.callgrindCalls;
  const std::vector<std::string> fixtureArgs = {fixtures->shim, fixtures->main};
  const auto forwardLoop = CallgrindPerRepetition(*fixtures, "forward", "RunForwarded", n, fixtureArgs);
  const auto directLoop = CallgrindPerRepetition(*fixtures, "direct", "RunDirect", n, fixtureArgs);
  const auto own = CallgrindPerRepetition(*fixtures, "direct", "QVPluginMain", n, fixtureArgs);
  std::error_code ignored;
  std::filesystem::remove_all(fixtures->dir, ignored);
  if (!forwardLoop || !directLoop || !own) return Failed(figure, "callgrind failed");
  const double extra = *forwardLoop - *directLoop;
  AddRow({figure, Format("%.2f", *own + extra), Format("main entry's own %.2f", *own), Format("%+.2f", extra),
          "<= +8", extra <= 8});
  gNotes.push_back(Format("callgrind, instructions per loop iteration (host loop + call): forwarded %.2f, "
                          "direct %.2f; main entry alone %.2f (from %ld and %ld calls)",
                          *forwardLoop, *directLoop, *own, n, 2 * n));
}

// The first call's user-space instructions, counted from the host's call of
// VSTPluginMain to its return, in a process that has loaded the shim (as
// hosts do, RTLD_LAZY) and nothing else of the fixtures: the lookup, the
// binding of the shim's imports on first use, the main's load and its call.
// One process, one first call: the count is exact.
//
// The limit is half of what the first call took on the commit before the
// lookup asked for the bundle holding its code first, counted the same way
// (bench/README.md).
constexpr double kFirstCallBaselineInstructions = 270431;

void ReportFirstCallInstructions() {
  const char* figure = "first call, instructions (callgrind)";
  if (Run({"valgrind", "--version"}).status != 0) return Failed(figure, "valgrind is not installed");
  const std::optional<StrippedFixtures> fixtures = MakeStrippedFixtures();
  if (!fixtures) return Failed(figure, "cannot copy the fixtures (objcopy)");
  std::string annotation;
  const auto count = CallgrindRun(*fixtures, "RunFirstCall", {"first", fixtures->shim}, &annotation);
  std::error_code ignored;
  std::filesystem::remove_all(fixtures->dir, ignored);
  if (!count) return Failed(figure, "callgrind failed");
  const double ratio = static_cast<double>(*count) / kFirstCallBaselineInstructions;
  AddRow({figure, Format("%lld", *count), Format("before %.0f", kFirstCallBaselineInstructions),
          Format("%.3f", ratio), "<= 0.50", ratio <= 0.50});
  // Where they go: the largest inclusive totals below the call itself, by
  // function name (callgrind_annotate's file and object names dropped).
  std::string note = "callgrind, the first call's instructions by function (inclusive, largest first):";
  std::istringstream in(annotation);
  std::string text;
  bool inside = false;
  int shown = 0;
  while (std::getline(in, text) && shown < 20) {
    inside = inside || text.find(":VSTPluginMain ") != std::string::npos;
    if (!inside) continue;
    const std::size_t object = text.rfind(" [");
    if (object != std::string::npos) text.erase(object);
    const std::size_t unknown = text.find("???:");
    if (unknown != std::string::npos) text.erase(unknown, 4);
    if (text.size() > 150) text = text.substr(0, 147) + "...";
    note += "\n  " + text;
    ++shown;
  }
  gNotes.push_back(note);
}

// ---------------------------------------------------------------------------
// The scale sweep: the first call in a process that holds N extra objects,
// or K products of three variants each, in both Linux layouts. Its fixtures
// are copies, made at run time in a scratch folder, of one small object and
// of this build's main plug-in and shims (sweep_fixtures.h).

constexpr int kSweepObjects[] = {0, 100, 300, 1000, 3000};
constexpr int kSweepProducts[] = {1, 10, 100, 300};
constexpr Layout kSweepLayouts[] = {Layout::kBundle, Layout::kFile};
static_assert(kSweepObjects[0] == 0 && kSweepObjects[3] == 1000 && kSweepObjects[4] == 3000,
              "the judged rows compare N=1000 and N=3000 with N=0");
static_assert(kSweepProducts[0] == 1 && kSweepProducts[3] == 300, "the judged row compares K=300 with K=1");

struct SweepSettings {
  int scaleProcesses = 5;     // processes per layout and N, timed
  int scaleProducts = 8;      // pairs per such process
  int bytesProducts = 5;      // first calls per process whose /proc reads are counted
  // Process pairs per K. K=1 takes the most: its per-product figure is one
  // product's, where K=300's is a mean over 300.
  int productPairs[4] = {101, 31, 11, 7};
};

// Copies of the fixtures, enough for every step; removed by the destructor.
class SweepFixtures {
 public:
  SweepFixtures() {
    char dir[] = "/tmp/variant-shim-sweep-XXXXXX";
    if (mkdtemp(dir) != nullptr) dir_ = dir;
  }
  ~SweepFixtures() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  SweepFixtures(const SweepFixtures&) = delete;
  SweepFixtures& operator=(const SweepFixtures&) = delete;

  const std::string& dir() const { return dir_; }

  // False, with the reason, where a copy could not be made.
  bool Make(int objects, int products, std::string& why) {
    if (dir_.empty()) {
      why = "cannot make a scratch folder";
      return false;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    auto copyFile = [&](const std::string& from, const std::string& to) {
      fs::create_directories(ParentOf(to), error);
      if (!error) fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
      if (error) why = "cannot copy " + from + " to " + to + ": " + error.message();
      return !error;
    };
    auto copyFolder = [&](const std::string& from, const std::string& to) {
      fs::create_directories(to, error);
      if (!error) fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
      if (error) why = "cannot copy " + from + " to " + to + ": " + error.message();
      return !error;
    };
    for (int i = 0; i < objects; ++i) {
      if (!copyFile(kBenchSweepObjectPath, SweepObject(dir_, i))) return false;
    }
    // <bundle>.vst/Contents/<machine>/<file>.so: the bundle is three up.
    const std::string mainBundle = ParentOf(ParentOf(ParentOf(kBenchMainPath)));
    const std::string shimBundle = ParentOf(ParentOf(ParentOf(kBenchShimPath)));
    for (int p = 0; p < products; ++p) {
      if (!copyFolder(mainBundle, SweepBundle(dir_, Layout::kBundle, p, nullptr)) ||
          !copyFile(kBenchMainPath, SweepDirect(dir_, Layout::kBundle, p)) ||
          !copyFile(kBenchFileMainPath, SweepBundle(dir_, Layout::kFile, p, nullptr)) ||
          !copyFile(kBenchFileMainPath, SweepDirect(dir_, Layout::kFile, p))) {
        return false;
      }
      for (const char* tag : kSweepTags) {
        if (!copyFolder(shimBundle, SweepBundle(dir_, Layout::kBundle, p, tag)) ||
            !copyFile(kBenchFileShimPath, SweepBundle(dir_, Layout::kFile, p, tag))) {
          return false;
        }
      }
    }
    return true;
  }

 private:
  std::string dir_;
};

struct ScalePairs {
  std::vector<double> shim, direct, extra;  // extra: shim - direct, pair by pair
  std::vector<double> load;                 // the shim's own dlopen
  std::vector<double> bytes;
  long ioctls = 0, answers = 0;
};

bool RunScale(const std::string& dir, Layout layout, int objects, bool before, bool fallback, int products,
              ScalePairs& into) {
  const ChildResult r = Run({kBenchSweepProgram, "scale", dir, LayoutName(layout), std::to_string(objects),
                             before ? "before" : "after", fallback ? "fallback" : "query", std::to_string(products)});
  if (r.status != 0) {
    std::fputs(r.error.c_str(), stderr);
    return false;
  }
  std::istringstream in(r.output);
  std::string key;
  double shim, direct, bytes, load;
  long opens, ioctls, answers;
  int pairs = 0;
  while (in >> key >> shim >> direct >> bytes >> opens >> ioctls >> answers >> load) {
    // Every lookup opens the maps file, whichever way it then reads it: a
    // first call that opened nothing under /proc was not counted at all (the
    // shim did not bind to the sweep program's interposers).
    if (key != "pair" || opens <= 0) {
      std::fprintf(stderr, "variant-shim-bench: a first call opened nothing under /proc that was counted\n");
      return false;
    }
    into.load.push_back(load);
    into.shim.push_back(shim);
    into.direct.push_back(direct);
    into.extra.push_back(shim - direct);
    into.bytes.push_back(bytes);
    into.ioctls += ioctls;
    into.answers += answers;
    ++pairs;
  }
  return pairs == products;
}

std::string Bytes(double bytes) {
  if (bytes < 1024) return Format("%.0f B", bytes);
  if (bytes < 1024 * 1024) return Format("%.1f KiB", bytes / 1024);
  return Format("%.2f MiB", bytes / (1024 * 1024));
}

// At most 10 % more than at N=0; nothing read on both sides passes. Fewer
// bytes at N=3000 pass too: at N=0 the shim can land in a gap between the C++
// runtime's libraries, whose lines then come before its own (bench/README.md).
bool NoMoreThanTenPercentMore(double measured, double limit) {
  if (limit == 0) return measured == 0;
  return measured <= 1.10 * limit;
}

std::string BytesRatio(double measured, double limit) {
  return limit == 0 ? std::string(measured == 0 ? "0 = 0" : "-") : Format("%.3f", measured / limit);
}

void ReportScale(const SweepSettings& sweep, const std::string& dir) {
  constexpr std::size_t kSteps = sizeof kSweepObjects / sizeof kSweepObjects[0];
  std::string note =
      "Scale sweep, N extra objects loaded before the shim (this thread's CPU time, medians over pairs; first call "
      "= VSTPluginMain's first call, the shim loaded already; direct = dlopen+dlsym+call of a copy of the main; "
      "lookup = first call - direct, pair by pair; bytes read from /proc per first call, medians over first "
      "calls, with PROCMAP_QUERY and with the maps text, the objects loaded before or after the shim):\n";
  note += Format("  %-6s %5s %11s %10s %10s %8s %10s %12s %12s %12s\n", "layout", "N", "shim dlopen", "first call",
                 "direct", "ratio", "lookup", "bytes query", "text before", "text after");
  for (Layout layout : kSweepLayouts) {
    const char* name = LayoutName(layout);
    double lookup[kSteps] = {};
    double query[kSteps] = {}, before[kSteps] = {}, after[kSteps] = {};
    long answers = 0;
    for (std::size_t s = 0; s < kSteps; ++s) {
      const int n = kSweepObjects[s];
      ScalePairs timed, textBefore, textAfter;
      for (int i = 0; i < sweep.scaleProcesses; ++i) {
        if (!RunScale(dir, layout, n, true, false, sweep.scaleProducts, timed)) {
          return Failed(Format("scale sweep, %s, N=%d", name, n), "a sample process failed");
        }
      }
      if (!RunScale(dir, layout, n, true, true, sweep.bytesProducts, textBefore) ||
          !RunScale(dir, layout, n, false, true, sweep.bytesProducts, textAfter)) {
        return Failed(Format("scale sweep, %s, N=%d, maps text", name, n), "a sample process failed");
      }
      lookup[s] = Median(timed.extra);
      query[s] = Median(timed.bytes);
      before[s] = Median(textBefore.bytes);
      after[s] = Median(textAfter.bytes);
      answers += timed.answers;
      const double first = Median(timed.shim), direct = Median(timed.direct);
      note += Format("  %-6s %5d %11s %10s %10s %8.2f %10s %12s %12s %12s\n", name, n,
                     Time(Median(timed.load)).c_str(), Time(first).c_str(), Time(direct).c_str(), first / direct,
                     Time(lookup[s]).c_str(), Bytes(query[s]).c_str(), Bytes(before[s]).c_str(),
                     Bytes(after[s]).c_str());
    }
    constexpr std::size_t k0 = 0, k1000 = 3, k3000 = 4;
    const double ratio = lookup[k1000] / lookup[k0];
    AddRow({Format("lookup (first call - direct), %s, N=1000", name), Time(lookup[k1000]),
            "N=0 " + Time(lookup[k0]), Format("%.3f", ratio), "<= 1.25", ratio <= 1.25});
    AddRow({Format("  /proc bytes per first call, maps text, N=3000, objects before the shim, %s", name),
            Bytes(before[k3000]), "N=0 " + Bytes(before[k0]), BytesRatio(before[k3000], before[k0]),
            "<= 1.10 x N=0", NoMoreThanTenPercentMore(before[k3000], before[k0])});
    // Loaded after the shim, the objects lie below it (mmap hands out
    // addresses top down), so their lines come before the shim's in the maps
    // file, whose text is read from the start to the covering line: this
    // order grows with N by its nature, and only PROCMAP_QUERY avoids it.
    AddRow({Format("  /proc bytes per first call, maps text, N=3000, objects after the shim, %s", name),
            Bytes(after[k3000]), "N=0 " + Bytes(after[k0]), BytesRatio(after[k3000], after[k0]), "-",
            std::nullopt});
    AddRow({Format("  /proc bytes per first call, PROCMAP_QUERY, N=3000, %s", name),
            Bytes(query[k3000]) + Format(" (%ld answered)", answers), "N=0 " + Bytes(query[k0]),
            BytesRatio(query[k3000], query[k0]), "<= 1.10 x N=0", NoMoreThanTenPercentMore(query[k3000], query[k0])});
  }
  gNotes.push_back(note);
}

void ReportProducts(const SweepSettings& sweep, const std::string& dir) {
  constexpr std::size_t kSteps = sizeof kSweepProducts / sizeof kSweepProducts[0];
  std::string note =
      "Scale sweep, K products x 3 variants in one process (this thread's CPU time from the first load to the "
      "last call, medians over process pairs; floor = the same shims loaded, not called, the mains called "
      "directly):\n";
  note += Format("  %-6s %5s %10s %10s %8s %14s %12s\n", "layout", "K", "first", "floor", "ratio",
                 "beyond/product", "/proc bytes");
  for (Layout layout : kSweepLayouts) {
    const char* name = LayoutName(layout);
    double beyond[kSteps] = {};
    for (std::size_t s = 0; s < kSteps; ++s) {
      const int k = kSweepProducts[s];
      std::vector<double> first, floor, extra, bytes;
      for (int i = 0; i < sweep.productPairs[s]; ++i) {
        double ns[2] = {};
        for (int side = 0; side < 2; ++side) {
          // Alternating which side goes first spreads any drift over both.
          const bool calls = (side == 0) == (i % 2 == 0);
          const ChildResult r =
              Run({kBenchSweepProgram, "products", dir, name, std::to_string(k), calls ? "first" : "floor"});
          if (r.status != 0) {
            std::fputs(r.error.c_str(), stderr);
            return Failed(Format("products sweep, %s, K=%d", name, k), "a sample process failed");
          }
          auto values = ParseKeyValues(r.output);
          ns[calls ? 0 : 1] = values["ns"];
          if (calls) bytes.push_back(values["bytes"]);
        }
        first.push_back(ns[0]);
        floor.push_back(ns[1]);
        extra.push_back(ns[0] - ns[1]);
      }
      beyond[s] = Median(extra) / k;
      note += Format("  %-6s %5d %10s %10s %8.2f %14s %12s\n", name, k, Time(Median(first)).c_str(),
                     Time(Median(floor)).c_str(), Median(first) / Median(floor), Time(beyond[s]).c_str(),
                     Bytes(Median(bytes)).c_str());
    }
    const double ratio = beyond[kSteps - 1] / beyond[0];
    AddRow({Format("beyond the floor per product, %s, K=300", name), Time(beyond[kSteps - 1]),
            "K=1 " + Time(beyond[0]), Format("%.3f", ratio), "<= 1.25", ratio <= 1.25});
  }
  gNotes.push_back(note);
}

void ReportSweep(const SweepSettings& sweep) {
  SweepFixtures fixtures;
  std::string why;
  if (!fixtures.Make(kSweepObjects[4], kSweepProducts[3], why)) return Failed("scale sweep", why);
  ReportScale(sweep, fixtures.dir());
  ReportProducts(sweep, fixtures.dir());
}

// ---------------------------------------------------------------------------
// The first call, one fresh process per sample, and the memory it leaves.

struct FirstCallSamples {
  std::vector<double> wall, inside, rss, rssShim, rssMain, privateDirty, heap;
  std::map<std::string, std::vector<double>> byMapping;  // "map <name>"
};

bool Sample(const char* mode, int extras, FirstCallSamples& into) {
  const ChildResult r = Run({kBenchFirstCallProgram, mode, std::to_string(extras)});
  if (r.status != 0) {
    std::fputs(r.error.c_str(), stderr);
    return false;
  }
  auto values = ParseKeyValues(r.output);
  into.wall.push_back(r.wallNs);
  into.inside.push_back(values["ns"]);
  into.rss.push_back(values["rss"]);
  into.rssShim.push_back(values["rss_shim"]);
  into.rssMain.push_back(values["rss_main"]);
  into.privateDirty.push_back(values["private"]);
  into.heap.push_back(values["heap"]);
  for (const auto& [key, value] : values) {
    if (key.rfind("map ", 0) == 0) into.byMapping[key.substr(4)].push_back(value);
  }
  return true;
}

void ReportFirstCall(const Settings& settings, int extras, bool withMemory) {
  FirstCallSamples shim, direct;
  for (int i = 0; i < settings.processSamples; ++i) {
    // Alternating which side goes first spreads any drift over both.
    const bool shimFirst = i % 2 == 0;
    if (!Sample(shimFirst ? "shim" : "direct", extras, shimFirst ? shim : direct) ||
        !Sample(shimFirst ? "direct" : "shim", extras, shimFirst ? direct : shim)) {
      return Failed(Format("first call, %d extra objects", extras), "a sample process failed");
    }
  }
  RatioRow(Format("first call, fresh process, %d extra objects", extras), "dlopen+dlsym(main)", Median(shim.wall),
           Median(direct.wall), 1.25);
  RatioRow(Format("  of which timed inside the process, %d extra", extras), "dlopen+dlsym(main)",
           Median(shim.inside), Median(direct.inside), std::nullopt);

  if (!withMemory) return;
  // The process total is reported, not judged: beyond the shim's own pages
  // it holds the shared libc code that the lookup's calls fault in, which
  // moves from run to run and which a real host likely has resident already.
  // What is the shim's own is judged against fixed limits.
  AddRow({"resident memory after the first call", KiB(Median(shim.rss)) + " process",
          "direct process " + KiB(Median(direct.rss)), ExtraKiB(Median(shim.rss) - Median(direct.rss)), "-",
          std::nullopt});
  const double shimMapping = Median(shim.rssShim);
  AddRow({"  the shim's own mapping", KiB(shimMapping), "main's mapping " + KiB(Median(direct.rssMain)), "",
          "<= 48 KiB", shimMapping <= 48 * 1024});
  const double privateDirty = Median(shim.privateDirty) - Median(direct.privateDirty);
  AddRow({"  private dirty (not shareable)", KiB(Median(shim.privateDirty)),
          "direct process " + KiB(Median(direct.privateDirty)), ExtraKiB(privateDirty), "<= +24 KiB",
          privateDirty <= 24 * 1024});
  const double heap = Median(shim.heap) - Median(direct.heap);
  AddRow({"  heap held (malloc in use)", KiB(Median(shim.heap)), "direct process " + KiB(Median(direct.heap)),
          ExtraKiB(heap), "<= +16 KiB", heap <= 16 * 1024});

  // Where the extra resident memory lies: by mapped file, largest first.
  std::vector<std::pair<double, std::string>> deltas;
  for (const auto& [name, values] : shim.byMapping) {
    auto other = direct.byMapping.find(name);
    const double base = other == direct.byMapping.end() ? 0 : Median(other->second);
    const double delta = Median(values) - base;
    if (delta != 0) deltas.emplace_back(delta, name);
  }
  for (const auto& [name, values] : direct.byMapping) {
    if (shim.byMapping.count(name) == 0) deltas.emplace_back(-Median(values), name);
  }
  std::sort(deltas.rbegin(), deltas.rend());
  std::string note = "Resident memory after the first call, shim process minus direct process, by mapping (medians):";
  for (const auto& [delta, name] : deltas) note += Format("\n  %+6.0f KiB  %s", delta / 1024, name.c_str());
  gNotes.push_back(note);
}

}  // namespace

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
  if (gRows.empty()) {
    std::fprintf(stderr, "variant-shim-bench: no figure named %s\n", only.c_str());
    return 2;
  }
  PrintTable(settings.quick);
  for (const std::string& note : gNotes) std::printf("\n%s\n", note.c_str());
  if (settings.quick) return gFailedToRun ? 1 : 0;
  for (const Row& r : gRows) {
    if (r.pass && !*r.pass) return 1;
  }
  return 0;
}
