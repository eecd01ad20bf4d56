// Work run in a child process whose address space may grow only so far: how
// the probe's readers are shown to read a huge file by the ranges its headers
// name, where taking in the file, or one such range whole, cannot succeed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace variant_shim::test {

// Runs `work` in a forked child whose address space may grow by `headroom`
// bytes beyond its size at the fork, and gives the text that `work`
// returned; nothing where the child did not end normally: a signal, an
// exception out of `work`, a limit that could not be set. The limit is set
// where the system tells a process's size (/proc/self/statm, on Linux);
// elsewhere the child runs without one. Call it from a single-threaded
// process, as a test program is.
std::optional<std::string> RunWithAddressSpaceHeadroom(const std::function<std::string()>& work,
                                                       std::uint64_t headroom);

}  // namespace variant_shim::test
