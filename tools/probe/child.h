// What each system supplies to the load (load.cpp): starting the probe again
// as a child, waiting for it with a deadline and ending what it started, the
// channel on which the child reports, and opening a plug-in binary as that
// system's hosts do. posix/child.cpp (with linux/ or apple/child_system.cpp),
// windows/child.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace variant_shim::probe {

// How a child ended, as its parent saw it.
struct ChildEnd {
  enum Kind { kFailed, kExited, kCrashed, kHung };
  Kind kind = kFailed;
  std::string failure;     // kFailed: why the probe could not run it, one clause
  unsigned exitStatus = 0;  // kExited
  std::string crash;       // kCrashed: what ended it, "signal SEGV"
  std::string bytes;       // everything it sent on its channel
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

// The binary at `path` (absolute) opened as this system's hosts open a
// plug-in; null where the loader refuses it, with its message in `error`.
void* OpenPlugin(const std::string& path, std::string& error);
void* FindEntry(void* binary, const char* name);
void ClosePlugin(void* binary);

// The loader's message where `path` cannot be loaded as a shim loads its
// main (every dependency resolved at once); empty where it can. What loads
// stays loaded.
std::string WhyMainCannotLoad(const std::string& path);

// The system's older VST 2 entry, looked up where VSTPluginMain is missing:
// "main_macho" on POSIX systems, "main" on Windows.
extern const char kOlderEntryName[];

// The code of the crash that a child on Windows reported on its channel
// before it ended itself (SendCrash), if any.
std::optional<std::uint32_t> ReportedCrash(const std::string& bytes);

// Sends the parent the code of the crash that is about to end the child.
void SendCrash(std::uint32_t code);

}  // namespace variant_shim::probe
