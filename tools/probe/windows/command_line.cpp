#include <windows.h>
#include <shellapi.h>

#include <optional>

#include "platform/windows/text.h"
#include "tools/probe/command_line.h"
#include "tools/probe/windows/command_line.h"

namespace variant_shim::probe {

// An argument that is not valid UTF-16 (an unpaired surrogate) is kept as
// `argv` holds it, so that it still reaches the probe and is reported as
// not found, instead of being dropped.
std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> arguments =
      argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  if (count == argc) {
    for (int i = 1; i < count; ++i) {
      if (std::optional<std::string> utf8 = Utf16ToUtf8(wide[i])) arguments[i - 1] = std::move(*utf8);
    }
  }
  LocalFree(wide);
  return arguments;
}

void AppendQuoted(std::wstring& line, const std::wstring& argument) {
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

}  // namespace variant_shim::probe
