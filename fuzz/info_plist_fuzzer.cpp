// Fuzzes the Linux layer's Info.plist reader with arbitrary bytes as the
// document. The bytes are copied into a heap block of exactly their size, so
// that AddressSanitizer reports any read past the document's end. Traps on:
//   - a value that differs between two reads of the same document;
//   - a value longer than the document (no construct expands: an entity or a
//     CDATA section is never shorter than what it decodes to);
//   - a document that gives a value but still gives one with bytes appended
//     that cannot follow a property list (the reader wants the whole input),
//     or gives a different one with a line feed appended (white space may).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/info_plist.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr std::string_view kKeys[] = {"CFBundleIdentifier", "CFBundleExecutable"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::unique_ptr<char[]> exact(new char[size]);
  if (size != 0) std::memcpy(exact.get(), data, size);
  const std::string_view document(exact.get(), size);

  for (const std::string_view key : kKeys) {
    const std::optional<std::string> value = variant_shim::FindInfoPlistString(document, key);
    Check(variant_shim::FindInfoPlistString(document, key) == value);
    if (!value) continue;
    Check(value->size() <= size);

    const std::string extended = std::string(document) + "x";
    Check(!variant_shim::FindInfoPlistString(extended, key).has_value());
    const std::string spaced = std::string(document) + "\n";
    Check(variant_shim::FindInfoPlistString(spaced, key) == value);
  }
  return 0;
}
