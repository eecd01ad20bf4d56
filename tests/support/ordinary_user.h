// Running a test's host as an ordinary user, as hosts run (POSIX). A test
// that needs root for its scene (a mount) arranges it as root and runs the
// host through OrdinaryUserPrefix() too: what root may read, an ordinary user
// need not (/proc/self/map_files among it).
#pragma once

#include <string>
#include <vector>

namespace variant_shim::test {

// The words to put before `program` and its arguments so that it runs as an
// ordinary user, by the rule of tests/as_ordinary_user.sh, which it calls:
// as this process's user where that is no root; as root, as nobody. Empty
// with `why` set where `program` cannot run so (no user nobody, no setpriv,
// or a folder above `program` that nobody may not enter). Linux only
// (ordinary_user_linux.cpp).
std::vector<std::string> OrdinaryUserPrefix(const std::string& program, std::string& why);

// Whether this process runs as root.
bool RunsAsRoot();

// Whether the tests run in CI (CI=true), where a step a test needs must not
// be missing: what it would skip elsewhere, it fails there.
bool InCI();

}  // namespace variant_shim::test
