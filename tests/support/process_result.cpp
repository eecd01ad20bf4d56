#include <sstream>

#include "support/run_process.h"

namespace variant_shim::test {

namespace {

// A Windows program's C runtime ends each line with "\r\n"; the lines are
// compared without it. Elsewhere a "\r" is the program's own and is kept.
#if defined(_WIN32)
constexpr bool kLinesEndInCarriageReturns = true;
#else
constexpr bool kLinesEndInCarriageReturns = false;
#endif

}  // namespace

std::vector<std::string> ProcessResult::Lines(const std::string& prefix) const {
  std::vector<std::string> found;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) {
    if (kLinesEndInCarriageReturns && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  }
  return found;
}

std::string ProcessResult::Line(const std::string& prefix) const {
  const std::vector<std::string> found = Lines(prefix);
  return found.empty() ? std::string() : found.front();
}

}  // namespace variant_shim::test
