// The load: what a host does with a plug-in binary, done in a child process
// of its own, so that a plug-in that crashes, hangs or ends the process costs
// one row and not the probe. The child is the probe itself, started again in
// its child mode (LoadChild) on every system: a fresh process holds nothing
// of the parent's state (on Apple, nothing of the CoreFoundation that the
// explanation used, which a forked child may not touch). Its parts, each a
// file: the child's command line (load.cpp), the host's steps
// (host_load.h), what the child sends (channel.h), the sentences made of how
// it ended (messages.h), and each system's child process (child.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/probe/explain.h"

namespace variant_shim::probe {

// How far the child got; a crash is reported as happening during the stage
// it had reached.
enum LoadStage : int {
  kStageStart,
  kStageDlopen,
  kStageLookup,
  kStageEntry,
  kStageMagic,
  kStageOpen,
  kStageQuery,
  kStageClose,
  kStageUnload,
  kStageDone
};

// What the child found, as plain data: the child sends it to its parent once
// it has finished; a child that crashed before that sends only its stages.
struct LoadReport {
  int status;  // a Status
  char dlerror[1024];
  char mainDlerror[1024];  // for a null entry: the main executable's own load error
  char entryName[16];
  char name[256];
  char vendor[256];
  char product[256];
  std::int32_t magic;
  std::int32_t uniqueID;
  std::int32_t version;
  std::int32_t numInputs;
  std::int32_t numOutputs;
  std::int32_t numParams;
  std::int32_t numPrograms;
  std::int32_t flags;
  std::intptr_t vstVersion;
  std::intptr_t category;
};

struct Loaded {
  int status = 0;       // a Status
  std::string error;    // one sentence; empty where the binary loaded
  bool effect = false;  // `report` holds a valid effect's answers
  LoadReport report{};  // every string zero-terminated
};

// How long a plug-in may take, by default, from the start of its load to the
// end of its unload.
inline constexpr unsigned kDefaultLoadSeconds = 60;

// Loads `why.binary` as a host does, in a child process, and asks the effect
// what a host asks. Where the entry returns null, `error` says why (WhyNull).
// A child that has not finished after `seconds` (at least 1) is ended and
// reported as hung. Whatever way a child ends, what it started is ended with
// it before the next path: its process group on POSIX systems (and on Linux
// what left the group), its job object on Windows.
Loaded Load(const Explanation& why, unsigned seconds);

// The first argument of the probe's child mode. Not for users: the probe
// passes it, with arguments of its own after it, to the child it starts.
inline constexpr char kChildMode[] = "--load-child";

// The probe's child mode, given the command line's arguments from
// kChildMode on: loads the one binary they name and sends its parent what
// it found. Returns the process's exit status where the arguments are no
// child's (9); otherwise it ends the process itself.
int LoadChild(const std::vector<std::string>& arguments);

}  // namespace variant_shim::probe
