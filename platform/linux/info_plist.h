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

// What an Info.plist file gave for a key. A file that is there but cannot be
// read is told apart from one that is not there: it may name what its reader
// cannot see.
struct InfoPlistString {
  enum class File {
    kMissing,     // no file at the path (nor a folder on the way to it)
    kUnreadable,  // there, but not read: not a regular file, larger than
                  // kMaxInfoPlistSize, refused or failed by the system, or
                  // not a well-formed XML property list (a binary or UTF-16
                  // one, one nested deeper than the reader goes)
    kRead,        // a well-formed XML property list, read whole
  };
  File file = File::kMissing;
  // Where kRead, as FindInfoPlistString gives it: nothing where the key is
  // missing or its value is not a string. Nothing otherwise.
  std::optional<std::string> value;
};

// The same for a file.
InfoPlistString ReadInfoPlistString(const std::string& path, std::string_view key);

}  // namespace variant_shim
