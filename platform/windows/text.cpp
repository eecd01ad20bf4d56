/*
 * Both conversions call the system twice, first to measure and then to fill a string of exactly
 * that size, and give nothing if the calls disagree. FullPath starts from a guessed size and grows
 * on demand.
 */
#include "platform/windows/text.h"

#include <windows.h>

#include <climits>

std::optional<std::string> variant_shim::Utf16ToUtf8(std::wstring_view text) {
  // The system call fails on a length of zero, so empty text, which is valid, is answered here.
  if (text.empty()) return std::string();
  if (text.size() > INT_MAX) return std::nullopt;
  const int units = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), units, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), units, utf8.data(), size, nullptr, nullptr) !=
      size) {
    return std::nullopt;
  }
  return utf8;
}

std::optional<std::wstring> variant_shim::Utf8ToUtf16(std::string_view text) {
  if (text.empty()) return std::wstring();
  if (text.size() > INT_MAX) return std::nullopt;
  const int bytes = static_cast<int>(text.size());
  // With an explicit length no terminator is counted: the two bytes of U+00E9 give a size of 1.
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), bytes, nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring utf16(static_cast<std::size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), bytes, utf16.data(), size) != size) {
    return std::nullopt;
  }
  return utf16;
}

std::optional<std::wstring> variant_shim::FullPath(const std::wstring& path) {
  if (path.empty()) return std::nullopt;
  std::wstring full(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Returns the length without the terminator where it fits, and the size
    // it needs, terminator included, where it does not.
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::nullopt;
    // For a full path of 300 units the first call returns 301 and the buffer grows to that; the
    // second returns 300, which fits.
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // the working directory may change in between: retry
  }
  // Reached when the path outgrew the buffer on all four attempts.
  return std::nullopt;
}
