// What the load's child sends its parent on the channel that RunChild opens
// (child.h), and how the parent reads it. The child announces each stage
// before it runs it, so that a crash is reported as happening during the
// last one announced; the parent trusts nothing it reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/probe/load.h"

namespace variant_shim::probe {

// Tells the parent that the child has reached `stage` (a LoadStage).
void SendStage(int stage);

// Sends the parent what the child found; the last thing a child that did
// not crash sends.
void SendReport(const LoadReport& report);

// Sends the parent the code of the crash that is about to end the child
// (the Windows child, which catches its own crashes).
void SendCrash(std::uint32_t code);

// What the parent read off the channel: the last stage sent, the report
// where it arrived whole (every string zero-terminated, whatever the child
// sent), and a crash's code where the child sent one.
struct Received {
  int stage = kStageStart;
  bool report = false;
  LoadReport value{};
  std::optional<std::uint32_t> crash;
};

// Reads `bytes`, everything the child sent, up to the first byte that no
// child sends.
Received Parse(const std::string& bytes);

}  // namespace variant_shim::probe
