// Scratch folders under /tmp, the one temporary folder every POSIX system
// has: TMPDIR may name a path with parentheses in it. Readable to every user,
// so that a test run as root can run its host as an ordinary user
// (ordinary_user.h) in a scene it arranged.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

#include "support/scratch.h"

namespace variant_shim::test {

Scratch::Scratch() {
  char pattern[] = "/tmp/variant-shim-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no scratch folder could be made under /tmp");
  if (chmod(pattern, 0755) != 0) {
    rmdir(pattern);
    throw std::runtime_error("the scratch folder could not be made readable to every user");
  }
  root_ = pattern;
  path_ = pattern;
}

Scratch::~Scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

}  // namespace variant_shim::test
