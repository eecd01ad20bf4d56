// Scratch folders under /tmp, the one temporary folder every POSIX system
// has: TMPDIR may name a path with parentheses in it. Readable to every user,
// so that a test run as root can run its host as an ordinary user
// (ordinary_user.h) in a scene it arranged. The folder is named by its
// canonical path, links resolved: on macOS /tmp is a link to /private/tmp,
// and dyld records a loaded image's path with links resolved, so a scene's
// paths must be the ones the loader gives back.

#include <stdlib.h>  // realpath, free; mkdtemp on glibc
#include <sys/stat.h>
#include <unistd.h>  // mkdtemp on Apple, whose Libc declares it here only

#include <memory>
#include <stdexcept>
#include <string>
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
  const std::unique_ptr<char, decltype(&free)> canonical(realpath(pattern, nullptr), &free);
  if (!canonical) {
    rmdir(pattern);
    throw std::runtime_error(std::string("the scratch folder ") + pattern + " has no canonical path");
  }
  root_ = canonical.get();
  path_ = canonical.get();
}

Scratch::~Scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

}  // namespace variant_shim::test
