// A plug-in DLL opened as the shim opens its main DLL: by its absolute path,
// its dependencies looked for beside it first.

#include <windows.h>

#include <optional>
#include <string>

#include "platform/windows/text.h"
#include "tools/probe/host_load.h"
#include "tools/probe/windows/error_text.h"

namespace variant_shim::probe {

const char kOlderEntryName[] = "main";

void* OpenPlugin(const std::string& path, std::string& error) {
  const std::optional<std::wstring> wide = Utf8ToUtf16(path);
  if (!wide) {
    error = "its path is not valid UTF-8";
    return nullptr;
  }
  const HMODULE module = LoadLibraryExW(wide->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) error = ErrorText(GetLastError());
  return reinterpret_cast<void*>(module);
}

void* FindEntry(void* binary, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(binary), name));
}

void ClosePlugin(void* binary) { FreeLibrary(static_cast<HMODULE>(binary)); }

std::string WhyMainCannotLoad(const std::string& path) {
  std::string error;
  return OpenPlugin(path, error) != nullptr ? std::string() : error;
}

}  // namespace variant_shim::probe
