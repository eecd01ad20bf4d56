// A UTF-8 string of the Windows suites as the Windows calls take it, UTF-16,
// through the layer's own strict conversion (platform/windows/text.h). A
// string that is not UTF-8 is a fault of the test that made it, and throws
// rather than naming another file.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/windows/text.h"

namespace variant_shim::test {

inline std::wstring Wide(const std::string& utf8) {
  std::optional<std::wstring> wide = Utf8ToUtf16(utf8);
  if (!wide) throw std::invalid_argument("not UTF-8: " + utf8);
  return *std::move(wide);
}

}  // namespace variant_shim::test
