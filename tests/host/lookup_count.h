// How the test host learns how many lookups the shims it loaded ran. One
// implementation per system (test_host_linux.cpp, test_host_apple.cpp).
#pragma once

#include <string>

namespace variant_shim::test_host {

// The count as the host prints it after "lookups ": a number where the
// system lets the host see each lookup, "uncounted" where it does not. Called
// once, from the main thread, after every command has run.
std::string LookupCount();

}  // namespace variant_shim::test_host
