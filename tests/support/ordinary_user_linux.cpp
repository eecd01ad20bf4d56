// Who a host runs as on Linux, where a test run as root starts it as nobody
// through setpriv(1) (util-linux); on other systems the tests run as an
// ordinary user already and need no such prefix.

#include <pwd.h>
#include <unistd.h>

#include "support/ordinary_user.h"

namespace variant_shim::test {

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
