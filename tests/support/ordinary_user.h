// Running a test's host as an ordinary user, as hosts run (POSIX). A test
// that needs root for its scene (a mount) arranges it as root and runs the
// host through OrdinaryUserPrefix() too: what root may read, an ordinary user
// need not (/proc/self/map_files among it).
#pragma once

#include <string>
#include <vector>

namespace variant_shim::test {

// The words to put before a command so that it runs as an ordinary user:
// none where this process is no root already; as root, setpriv(1) as nobody,
// without root's groups. Empty with `why` set where root has no such user or
// no setpriv. Linux only (ordinary_user_linux.cpp).
std::vector<std::string> OrdinaryUserPrefix(std::string& why);

// Whether this process runs as root.
bool RunsAsRoot();

// Whether the tests run in CI (CI=true), where a step a test needs must not
// be missing: what it would skip elsewhere, it fails there.
bool InCI();

}  // namespace variant_shim::test
