// The scale sweep's fixtures are copies, made at run time in a scratch
// folder, of one small object and of this build's main plug-in and shims
// (sweep_fixtures.h).

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "bench/samples.h"
#include "bench/sweep_fixtures.h"
#include "bench/table.h"
#include "bench_paths.h"

namespace variant_shim::bench {
namespace {

constexpr int kSweepObjects[] = {0, 100, 300, 1000, 3000};
constexpr int kSweepProducts[] = {1, 10, 100, 300};
constexpr Layout kSweepLayouts[] = {Layout::kBundle, Layout::kFile};
static_assert(kSweepObjects[0] == 0 && kSweepObjects[3] == 1000 && kSweepObjects[4] == 3000,
              "the judged rows compare N=1000 and N=3000 with N=0");
static_assert(kSweepProducts[0] == 1 && kSweepProducts[3] == 300, "the judged row compares K=300 with K=1");
static_assert(std::size(SweepSettings{}.productPairs) == std::size(kSweepProducts), "process pairs for each K");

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

// What the lookup adds at `objects` extra objects, counted by callgrind: the
// instructions of a Mono shim's first call less those of the direct side
// (dlopen, dlsym and the call of a copy of the main), each side alone in a
// process of its own with the same objects loaded.
std::optional<long long> LookupInstructions(const std::string& dir, Layout layout, int objects) {
  std::vector<std::string> args = {"scale", dir,   LayoutName(layout), std::to_string(objects), "before", "query",
                                   "1",     "shim"};
  const auto first = CallgrindOf(kBenchSweepProgram, dir, "*SweepFirstCall*", args);
  args.back() = "direct";
  const auto direct = CallgrindOf(kBenchSweepProgram, dir, "*SweepDirectCall*", args);
  if (!first || !direct) return std::nullopt;
  return *first - *direct;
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
      note += Format("  %-6s %5d %11s %10s %10s %8.2f %10s %12s %12s %12s\n", name, n, Time(Median(timed.load)).c_str(),
                     Time(first).c_str(), Time(direct).c_str(), first / direct, Time(lookup[s]).c_str(),
                     Bytes(query[s]).c_str(), Bytes(before[s]).c_str(), Bytes(after[s]).c_str());
    }
    constexpr std::size_t k0 = 0, k1000 = 3, k3000 = 4;
    const double ratio = lookup[k1000] / lookup[k0];
    AddRow({Format("lookup (first call - direct), %s, N=1000", name), Time(lookup[k1000]), "N=0 " + Time(lookup[k0]),
            Format("%.3f", ratio), "<= 1.25", ratio <= 1.25});
    // The same, counted by callgrind, under the same limit: exact in every
    // run, where the time's ratio moves by about 0.15 from run to run.
    const std::optional<long long> counted[2] = {LookupInstructions(dir, layout, kSweepObjects[k0]),
                                                 LookupInstructions(dir, layout, kSweepObjects[k1000])};
    if (!counted[0] || !counted[1] || *counted[0] <= 0) {
      Failed(Format("  instructions, %s, N=1000", name), "callgrind failed");
    } else {
      const double countedRatio = static_cast<double>(*counted[1]) / static_cast<double>(*counted[0]);
      AddRow({Format("  instructions, %s, N=1000", name), Format("%lld", *counted[1]), Format("N=0 %lld", *counted[0]),
              Format("%.3f", countedRatio), "<= 1.25", countedRatio <= 1.25});
    }
    AddRow({Format("  /proc bytes per first call, maps text, N=3000, objects before the shim, %s", name),
            Bytes(before[k3000]), "N=0 " + Bytes(before[k0]), BytesRatio(before[k3000], before[k0]), "<= 1.10 x N=0",
            NoMoreThanTenPercentMore(before[k3000], before[k0])});
    // Loaded after the shim, the objects lie below it (mmap hands out
    // addresses top down), so their lines come before the shim's in the maps
    // file, whose text is read from the start to the covering line: this
    // order grows with N by its nature, and only PROCMAP_QUERY avoids it.
    AddRow({Format("  /proc bytes per first call, maps text, N=3000, objects after the shim, %s", name),
            Bytes(after[k3000]), "N=0 " + Bytes(after[k0]), BytesRatio(after[k3000], after[k0]), "-", std::nullopt});
    AddRow({Format("  /proc bytes per first call, PROCMAP_QUERY, N=3000, %s", name),
            Bytes(query[k3000]) + Format(" (%ld answered)", answers), "N=0 " + Bytes(query[k0]),
            BytesRatio(query[k3000], query[k0]), "<= 1.10 x N=0", NoMoreThanTenPercentMore(query[k3000], query[k0])});
  }
  AddNote(note);
}

void ReportProducts(const SweepSettings& sweep, const std::string& dir) {
  constexpr std::size_t kSteps = sizeof kSweepProducts / sizeof kSweepProducts[0];
  std::string note =
      "Scale sweep, K products x 3 variants in one process (this thread's CPU time from the first load to the "
      "last call, medians over process pairs; floor = the same shims loaded, not called, the mains called "
      "directly):\n";
  note += Format("  %-6s %5s %10s %10s %8s %14s %12s\n", "layout", "K", "first", "floor", "ratio", "beyond/product",
                 "/proc bytes");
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
    AddRow({Format("beyond the floor per product, %s, K=300", name), Time(beyond[kSteps - 1]), "K=1 " + Time(beyond[0]),
            Format("%.3f", ratio), "<= 1.25", ratio <= 1.25});
  }
  AddNote(note);
}

}  // namespace

void ReportSweep(const SweepSettings& sweep) {
  SweepFixtures fixtures;
  std::string why;
  if (!fixtures.Make(kSweepObjects[4], kSweepProducts[3], why)) return Failed("scale sweep", why);
  ReportScale(sweep, fixtures.dir());
  ReportProducts(sweep, fixtures.dir());
}

}  // namespace variant_shim::bench
