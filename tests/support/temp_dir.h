// The scratch folder under the name the Linux layer's tests know it by
// (tests/platform_linux_test.cpp); support/scratch.h is the class.
#pragma once

#include "support/scratch.h"

namespace variant_shim::test {

using TempDir = Scratch;

}  // namespace variant_shim::test
