// The identity of a file on Windows, for a path in UTF-8. A file of its own,
// so that a module whose code never names a file in UTF-8 (the shim: the
// Windows layer holds its paths in UTF-16) does not carry it.

#include "platform/file_identity.h"

#include <string>

#include "platform/windows/module_file.h"
#include "platform/windows/text.h"

std::optional<variant_shim::FileIdentity> variant_shim::IdentityOfFile(const char* utf8Path) {
  const std::optional<std::wstring> path = Utf8ToUtf16(utf8Path);
  if (!path) return std::nullopt;
  return IdentityOfFileW(*path);
}
