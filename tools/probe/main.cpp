// variant-shim-probe: shows what a host receives from VST 2 plug-in bundles,
// variant shims above all, and says in one sentence why where it receives
// nothing. For vendors and their support.
//
// Each path goes through two steps: the explanation (explain.h), from the
// files alone, then the load as a host does it, in a child process, which is
// the probe itself in its child mode (load.h). A folder that is no bundle
// stands for the plug-ins in it, and after the load the variants of each
// product are checked as a set (product.h). This file is the command line.

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/probe/command_line.h"
#include "tools/probe/load.h"
#include "tools/probe/output.h"
#include "tools/probe/probe.h"
#include "tools/probe/product.h"
#include "tools/probe/status.h"

namespace {

using namespace variant_shim::probe;

constexpr char kUsage[] =
    "Usage: variant-shim-probe [--json] [--strict] [--timeout SECONDS] PATH...\n"
    "\n"
    "Shows what a VST 2 host receives from each plug-in bundle folder (NAME.vst)\n"
    "or plug-in binary, variant shims above all. A folder that is not itself a\n"
    "bundle stands for the plug-ins it holds, one level down. For each: the\n"
    "variant flags and the main bundle the shim derives from its folder name,\n"
    "whether that main bundle, its executable and its QVPluginMain exist, and\n"
    "then, loaded as a host loads it (in a child process, so that a crashing\n"
    "plug-in costs one row), the effect's name, vendor, product, unique ID,\n"
    "inputs, outputs, parameters, programs and flags. A shim whose folder name\n"
    "is tagged but probably not as meant gets a warning, and so do variants of\n"
    "one product (a main and the shims that resolve to it) whose effects share a\n"
    "unique ID or a name: they collide in a host.\n"
    "\n"
    "Options:\n"
    "  --json             one JSON object per path and line, instead of the table\n"
    "  --strict           a warning fails the run too (status 10), as a release\n"
    "                     check needs\n"
    "  --timeout SECONDS  how long each plug-in may take to load, answer and\n"
    "                     unload before it counts as hung (1 to 86400, default 60)\n"
    "  -h, --help         this text\n"
    "\n"
    "Exit status (with several paths: that of the first path that failed; with\n"
    "--strict, 10 where no path failed but one has a warning):\n"
    "  0  every path loaded and handed over a valid effect\n"
    "  1  wrong usage\n"
    "  2  no such file (or a bundle without its executable)\n"
    "  3  not a bundle and not a plug-in binary\n"
    "  4  the binary cannot be loaded (the loader's message is shown)\n"
    "  5  the binary has no VST 2 entry (VSTPluginMain, or the older main_macho;\n"
    "     on Windows main)\n"
    "  6  the entry returned null (for a shim: why it found no main plug-in)\n"
    "  7  the entry returned a record with the wrong magic (not 'VstP')\n"
    "  8  the plug-in crashed, hung or ended the process while loading\n"
    "  9  the probe itself failed (no child process)\n"
    "  10 with --strict: no path failed, but one has a warning (variants that\n"
    "     collide in a host, a tag probably not as meant)\n";

// The seconds of `--timeout`: a whole number from 1 to a day.
std::optional<unsigned> Seconds(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned long seconds = std::stoul(text);
  if (seconds < 1 || seconds > 86400) return std::nullopt;
  return static_cast<unsigned>(seconds);
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  bool strict = false;
  unsigned loadSeconds = kDefaultLoadSeconds;
  std::vector<std::string> paths;
  bool options = true;
  const std::vector<std::string> arguments = Arguments(argc, argv);
  if (!arguments.empty() && arguments[0] == kChildMode) return LoadChild(arguments);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (options && (arg == "-h" || arg == "--help")) {
      std::fputs(kUsage, stdout);
      return kStatusLoaded;
    }
    if (options && arg == "--json") {
      json = true;
    } else if (options && arg == "--strict") {
      strict = true;
    } else if (options && arg == "--timeout") {
      const std::optional<unsigned> seconds = i + 1 < arguments.size() ? Seconds(arguments[i + 1]) : std::nullopt;
      if (!seconds) {
        std::fprintf(stderr, "variant-shim-probe: --timeout takes whole seconds, from 1 to 86400\n\n%s", kUsage);
        return kStatusUsage;
      }
      loadSeconds = *seconds;
      ++i;
    } else if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "variant-shim-probe: unknown option %s\n\n%s", Printable(arg).c_str(), kUsage);
      return kStatusUsage;
    } else {
      for (std::string& path : PathsFor(arg)) paths.push_back(std::move(path));
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "variant-shim-probe: no path given\n\n%s", kUsage);
    return kStatusUsage;
  }

  std::vector<Row> rows;
  int exitStatus = kStatusLoaded;
  for (const std::string& path : paths) {
    rows.push_back(Probe(path, loadSeconds));
    if (exitStatus == kStatusLoaded) exitStatus = rows.back().status();
  }
  // The set's warnings go into each row's own, so the JSON lines wait for it.
  CheckVariants(rows);
  // A failure says more than a warning, so it keeps its own status.
  if (strict && exitStatus == kStatusLoaded) {
    for (const Row& row : rows) {
      if (!row.explained.why.warnings.empty()) exitStatus = kStatusWarned;
    }
  }
  if (json) {
    for (const Row& row : rows) PrintJson(row);
  } else {
    PrintTable(rows);
  }
  return exitStatus;
}
