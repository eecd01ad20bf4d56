// A plug-in binary opened as hosts on POSIX systems open one: by dlopen,
// with lazy binding and local symbols.

#include <dlfcn.h>

#include <string>

#include "tools/probe/host_load.h"

namespace variant_shim::probe {

const char kOlderEntryName[] = "main_macho";

void* OpenPlugin(const std::string& path, std::string& error) {
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* message = ::dlerror();
    error = message == nullptr ? "" : message;
  }
  return handle;
}

void* FindEntry(void* binary, const char* name) { return ::dlsym(binary, name); }

void ClosePlugin(void* binary) { ::dlclose(binary); }

std::string WhyMainCannotLoad(const std::string& path) {
  if (::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr) return {};
  const char* message = ::dlerror();
  return message == nullptr ? "" : message;
}

}  // namespace variant_shim::probe
