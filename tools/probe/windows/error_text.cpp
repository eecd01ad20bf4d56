/*
 * Turns a Windows error code into text for a message, keeping the number even where the system has
 * no wording.
 */
#include "tools/probe/windows/error_text.h"

#include <windows.h>

#include "platform/windows/text.h"

namespace variant_shim::probe {

std::string ErrorText(unsigned long error) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // Copied by length before the system's buffer is freed below.
  std::wstring wide = length == 0 ? std::wstring() : std::wstring(text, length);
  if (text != nullptr) LocalFree(text);
  while (!wide.empty() &&
         (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' || wide.back() == L'.')) {
    wide.pop_back();
  }
  const std::string utf8 = Utf16ToUtf8(wide).value_or(std::string());
  // On an English system 5 gives "Access is denied (error 5)"; without usable text it gives "error
  // 5".
  return (utf8.empty() ? std::string("error") : utf8 + " (error") + " " + std::to_string(error) +
         (utf8.empty() ? "" : ")");
}

}  // namespace variant_shim::probe
