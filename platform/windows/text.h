// Text and path conversions of the Windows layer. Windows names files in
// UTF-16; the lookup works on UTF-8 bytes. Both directions are strict: input
// that is not valid in its own encoding (an unpaired surrogate, a stray byte)
// gives nothing instead of a guess, so that no path is ever changed into
// another file's. None throws but std::bad_alloc.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace variant_shim {

std::optional<std::string> Utf16ToUtf8(std::wstring_view text);
std::optional<std::wstring> Utf8ToUtf16(std::string_view text);

// `path` made absolute against the working directory, with "." and ".."
// folded away by name and "/" read as "\", as Windows itself reads it; or
// nothing, where the system cannot make it so.
std::optional<std::wstring> FullPath(const std::wstring& path);

}  // namespace variant_shim
