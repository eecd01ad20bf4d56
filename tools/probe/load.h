// The load: what a host does with a plug-in binary, done in a child process
// of its own, so that a plug-in that crashes, hangs or ends the process costs
// one row and not the probe. POSIX systems (fork, dlopen): posix/load.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "tools/probe/explain.h"

namespace variant_shim::probe {

// How far the child got; a crash is reported as happening during the stage
// it had reached.
enum LoadStage : int { kStageStart, kStageDlopen, kStageLookup, kStageEntry, kStageMagic, kStageOpen, kStageQuery,
                       kStageClose, kStageUnload, kStageDone };

// What the child found, as plain data: the child writes it into memory it
// shares with the parent, and anything written before a crash is still there.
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
  int status = 0;     // a Status
  std::string error;  // one sentence; empty where the binary loaded
  bool effect = false;  // `report` holds a valid effect's answers
  LoadReport report{};  // every string zero-terminated
};

// How long a plug-in may take, by default, from the start of its load to the
// end of its unload.
inline constexpr unsigned kDefaultLoadSeconds = 60;

// Loads `why.binary` as a host does and asks the effect what a host asks.
// Where the entry returns null, `error` says why (WhyNull). A child that has
// not finished after `seconds` (at least 1) is ended with everything it
// started, and reported as hung; so is a child that outlasts its own alarm.
Loaded Load(const Explanation& why, unsigned seconds);

}  // namespace variant_shim::probe
