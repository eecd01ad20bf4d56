// Apple: the probe's executable from dyld. macOS has no child subreaper:
// what a plug-in started is ended through the child's process group only.

#include <cstdint>
#include <string>

#include "tools/probe/child.h"
#include "tools/probe/posix/child_system.h"

// dyld(3): copies the main executable's path into `buffer`, 0 on success;
// where `*size` is too small, -1 and the size it needs in `*size`.
extern "C" int _NSGetExecutablePath(char* buffer, std::uint32_t* size);

namespace variant_shim::probe {

std::string OwnExecutable() {
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (size == 0 || _NSGetExecutablePath(path.data(), &size) != 0) return {};
  path.resize(std::char_traits<char>::length(path.c_str()));
  return path;
}

void KeepOrphansInReach() {}

void EndOrphans() {}

}  // namespace variant_shim::probe
