// The load's child process, each system's: starting the probe again as a
// child, waiting for it with a deadline and ending what it started, and the
// channel on which the child reports (what it sends is channel.h's).
// posix/child.cpp (with linux/ or apple/child_system.cpp), windows/child.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace variant_shim::probe {

// How a child ended, as its parent saw it.
struct ChildEnd {
  enum Kind { kFailed, kExited, kCrashed, kHung };
  Kind kind = kFailed;
  std::string failure;      // kFailed: why the probe could not run it, one clause
  unsigned exitStatus = 0;  // kExited
  std::string crash;        // kCrashed: what ended it, "signal SEGV"
  std::string bytes;        // everything it sent on its channel
};

// The probe's own executable, as the system names it for starting it again;
// empty where it cannot tell.
std::string OwnExecutable();

// Starts `program` with `arguments` (argv[1] on: kChildMode, then the
// channel's name, which RunChild inserts, then the rest), the child's
// standard output going to the probe's standard error, and waits for it for
// at most `seconds`. Ends what the child started, as Load says, before it
// returns. UTF-8 throughout.
ChildEnd RunChild(const std::string& program, std::vector<std::string> arguments, unsigned seconds);

// The child's side. Makes this process the load's child: the channel named
// `channel` (as RunChild passed it) opened for SendToParent, the system's
// handling of crashes and hangs set up for `seconds`. False where `channel`
// names none.
bool BecomeChild(const std::string& channel, unsigned seconds);

// Sends `size` bytes to the parent; what was sent is kept whatever way the
// child ends after.
void SendToParent(const void* data, std::size_t size);

// Ends the child at once, running nothing of the plug-in's or the probe's
// (no finaliser, no static destructor).
[[noreturn]] void EndChild();

}  // namespace variant_shim::probe
