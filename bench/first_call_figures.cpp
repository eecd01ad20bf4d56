#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/figures.h"
#include "bench/samples.h"
#include "bench/table.h"
#include "bench_paths.h"

namespace variant_shim::bench {
namespace {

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

}  // namespace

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
  RatioRow(Format("  of which timed inside the process, %d extra", extras), "dlopen+dlsym(main)", Median(shim.inside),
           Median(direct.inside), std::nullopt);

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
  AddNote(note);
}

}  // namespace variant_shim::bench
