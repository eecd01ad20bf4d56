#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "bench/samples.h"
#include "bench/table.h"
#include "bench_paths.h"

namespace variant_shim::bench {

std::optional<long long> CallgrindOf(const std::string& program, const std::string& dir, const std::string& function,
                                     const std::vector<std::string>& args, std::string* annotation) {
  const std::string out = dir + "/callgrind.out";
  std::vector<std::string> command = {"valgrind",
                                      "--tool=callgrind",
                                      "-q",
                                      "--callgrind-out-file=" + out,
                                      "--collect-atstart=no",
                                      "--toggle-collect=" + function,
                                      program};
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

namespace {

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

// The same for one run of the calls program.
std::optional<long long> CallgrindRun(const StrippedFixtures& fixtures, const std::string& function,
                                      const std::vector<std::string>& args, std::string* annotation = nullptr) {
  return CallgrindOf(fixtures.program, fixtures.dir, function, args, annotation);
}

// The same for `mode`, the count, then `args`.
std::optional<long long> CallgrindCount(const StrippedFixtures& fixtures, const std::string& mode,
                                        const std::string& function, long count, const std::vector<std::string>& args) {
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

}  // namespace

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
  AddNote(
      Format("callgrind, instructions per dlopen+dlclose: shim %.0f, empty module with the shim's "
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
  AddRow({figure, Format("%.2f", *own + extra), Format("main entry's own %.2f", *own), Format("%+.2f", extra), "<= +8",
          extra <= 8});
  AddNote(
      Format("callgrind, instructions per loop iteration (host loop + call): forwarded %.2f, "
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
  AddRow({figure, Format("%lld", *count), Format("before %.0f", kFirstCallBaselineInstructions), Format("%.3f", ratio),
          "<= 0.50", ratio <= 0.50});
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
  AddNote(note);
}

}  // namespace variant_shim::bench
