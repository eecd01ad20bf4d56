#include "support/ordinary_user.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace variant_shim::test {

bool RunsAsRoot() { return ::geteuid() == 0; }

bool InCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

std::vector<std::string> OrdinaryUserPrefix(std::string& why) {
  why.clear();
  if (!RunsAsRoot()) return {};
  const struct passwd* user = ::getpwnam("nobody");
  if (user == nullptr) {
    why = "this system has no user nobody to run the host as";
    return {};
  }
  for (const char* folder : {"/usr/bin/setpriv", "/bin/setpriv"}) {
    if (::access(folder, X_OK) == 0) {
      return {folder, "--reuid=" + std::to_string(user->pw_uid), "--regid=" + std::to_string(user->pw_gid),
              "--clear-groups"};
    }
  }
  why = "setpriv is missing (package util-linux)";
  return {};
}

}  // namespace variant_shim::test
