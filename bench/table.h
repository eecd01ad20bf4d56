// The benchmark's one table: a row per figure, each measured beside its
// limit, the notes printed after it, and the text forms of what the figures
// measure. One thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace variant_shim::bench {

struct Row {
  std::string figure;
  std::string measured;
  std::string limit;
  std::string compared;  // ratio or extra
  std::string target;
  std::optional<bool> pass;  // nothing: reported, not judged
  bool ran = true;           // false: the figure could not be measured
};

void AddRow(Row row);

// The row of a figure that could not be measured, which fails the run.
void Failed(const std::string& figure, const std::string& why);

// The row of `measured` beside `limit` (times), as their ratio. Without a
// target the ratio is reported, not judged.
void RatioRow(const std::string& figure, const std::string& limitName, double measured, double limit,
              std::optional<double> target);

// Details printed after the table, in the order added.
void AddNote(std::string note);

// Whether any figure added a row.
bool HasRows();

// The table, then the notes, on standard output. With `quick` no figure is
// judged: a row that ran says so.
void PrintTable(bool quick);

// 0 where every figure ran and, unless `quick`, every judged one passed;
// 1 otherwise.
int ExitStatus(bool quick);

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Time(double ns);  // "12.34 ns", "5.6 us", "7.89 ms"
std::string KiB(double bytes);
std::string ExtraKiB(double bytes);                       // with its sign
std::string Join(const std::vector<std::string>& items);  // "a, b", or "none"

}  // namespace variant_shim::bench
