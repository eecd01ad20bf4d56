// What the probe prints: the table (or one JSON object per path and line) on
// the output stream, the failures' sentences and the warnings on the error
// stream. Text that comes from files or plug-ins is shown with every control
// and format character (the bidirectional controls among them) and invalid
// UTF-8 byte replaced in the table, and escaped in JSON, so that it cannot
// move the cursor, recolour or retitle the terminal, make a row read
// backwards, or break a JSON line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/probe/explain.h"
#include "tools/probe/load.h"

namespace variant_shim::probe {

// One path, from the explanation to the load.
struct Row {
  std::string given;
  Explained explained;
  Loaded loaded;  // where explained.ok

  int status() const { return explained.ok ? loaded.status : explained.status; }
  const std::string& error() const { return explained.ok ? loaded.error : explained.error; }
};

// The table of every row, then each row's failure and warnings, one line each.
void PrintTable(const std::vector<Row>& rows);

// One row as one JSON line; its warnings are in it.
void PrintJson(const Row& row);

// A unique ID as the table shows it: its four characters ("QDm1"), or in
// hex where one of them is not printable ASCII.
std::string FourCC(std::int32_t id);

// `text` with each control character, format character (Unicode's Cf, and
// U+2028 and U+2029) and invalid UTF-8 byte as "?".
std::string Printable(std::string_view text);

// `text` as a JSON string, quotes included: the same text, with control and
// format characters as \u escapes; invalid UTF-8 bytes as U+FFFD.
std::string JsonString(std::string_view text);

}  // namespace variant_shim::probe
