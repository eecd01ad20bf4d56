/*
 * Collects the figures' results in process-wide lists, then prints them as one table with the
 * notes below it and turns them into an exit status. Rows and notes are kept in the order they
 * were added and nothing is printed before PrintTable, so both it and ExitStatus cover only what
 * was added before the call.
 */
#include "bench/table.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace variant_shim::bench {
namespace {

std::vector<Row> gRows;
std::vector<std::string> gNotes;
bool gFailedToRun = false;

}  // namespace

void AddRow(Row row) { gRows.push_back(std::move(row)); }

// The row carries pass = false as well as ran = false, so a full run's ExitStatus counts it like a
// missed target; the flag is what a quick run looks at.
void Failed(const std::string& figure, const std::string& why) {
  gFailedToRun = true;
  AddRow({figure, "did not run: " + why, "", "", "", false, false});
}

// Without a target the row has no verdict and prints as "info". For example, 1200 against a limit
// of 1000 with target 1.25 gives "1.200", "<= 1.25" and a pass.
void RatioRow(const std::string& figure, const std::string& limitName, double measured, double limit,
              std::optional<double> target) {
  const double ratio = measured / limit;
  AddRow({figure, Time(measured), limitName + " " + Time(limit), Format("%.3f", ratio),
          target ? Format("<= %.2f", *target) : "-", target ? std::optional<bool>(ratio <= *target) : std::nullopt});
}

void AddNote(std::string note) { gNotes.push_back(std::move(note)); }

bool HasRows() { return !gRows.empty(); }

void PrintTable(bool quick) {
  const char* headers[] = {"figure", "measured", "limit", "ratio/extra", "target", "result"};
  std::vector<std::vector<std::string>> cells;
  for (const Row& r : gRows) {
    // The order matters: a failed row also holds pass = false and would otherwise read "MISS", or
    // "ran" in a quick run.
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
  // Two more than the width, for the space on either side of each cell.
  for (int c = 0; c < 6; ++c) rule += std::string(width[c] + 2, '-') + "|";
  std::puts(rule.c_str());
  for (const auto& row : cells) line(row);
  for (const std::string& note : gNotes) std::printf("\n%s\n", note.c_str());
}

int ExitStatus(bool quick) {
  if (quick) return gFailedToRun ? 1 : 0;
  for (const Row& r : gRows) {
    if (r.pass && !*r.pass) return 1;
  }
  return 0;
}

// Text beyond 511 characters is cut off.
std::string Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// A negative difference, however large, takes the first branch and stays in nanoseconds.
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

}  // namespace variant_shim::bench
