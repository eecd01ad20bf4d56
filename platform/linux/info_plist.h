// A small, strict reader of XML property lists, for the Linux layer: it gives
// the string values of the root dictionary, which is all a bundle needs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace variant_shim {

// Appends the character `code` (at most U+10FFFF) to `out` in UTF-8.
void AppendUtf8(std::string& out, char32_t code);

// Larger files are not read: an Info.plist of a plug-in is a few hundred bytes.
inline constexpr std::size_t kMaxInfoPlistSize = 1 << 20;

// The value of the <string> that `key` names in the root <dict> of `document`
// (entities decoded, UTF-8), or nothing: where the key is missing, its value
// is not a string, or the document is not a well-formed XML property list.
// Reads only within `document`; never throws but std::bad_alloc.
std::optional<std::string> FindInfoPlistString(std::string_view document, std::string_view key);

// The same for a file. A file that is missing, unreadable, not a regular file
// or larger than kMaxInfoPlistSize gives nothing.
std::optional<std::string> ReadInfoPlistString(const std::string& path, std::string_view key);

}  // namespace variant_shim
