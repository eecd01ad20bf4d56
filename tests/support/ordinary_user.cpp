#include "support/ordinary_user.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace variant_shim::test {

bool RunsAsRoot() { return ::geteuid() == 0; }

bool InCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace variant_shim::test
