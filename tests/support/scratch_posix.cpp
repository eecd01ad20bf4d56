// Scratch folders under /tmp, the one temporary folder every POSIX system
// has: TMPDIR may name a path with parentheses in it.

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

#include "support/scratch.h"

namespace variant_shim::test {

Scratch::Scratch() {
  char pattern[] = "/tmp/variant-shim-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no scratch folder could be made under /tmp");
  root_ = pattern;
  path_ = pattern;
}

Scratch::~Scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

}  // namespace variant_shim::test
