// The load on every system: the child's command line, both ways (the other
// parts of the load: load.h).

#include "tools/probe/load.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/probe/channel.h"
#include "tools/probe/child.h"
#include "tools/probe/host_load.h"
#include "tools/probe/messages.h"
#include "tools/probe/status.h"

namespace variant_shim::probe {
namespace {

const char* TriText(Tri value) { return value == Tri::Yes ? "yes" : value == Tri::No ? "no" : "unknown"; }

}  // namespace

// The child's arguments: kChildMode, the channel, the seconds, then the
// explanation's binary, whether it is a shim, whether its main exports the
// entry, and the main's executable.
int LoadChild(const std::vector<std::string>& arguments) {
  if (arguments.size() != 7 || arguments[0] != kChildMode) return kStatusProbeError;
  const unsigned long seconds = std::strtoul(arguments[2].c_str(), nullptr, 10);
  if (seconds < 1 || seconds > 86400 || !BecomeChild(arguments[1], static_cast<unsigned>(seconds))) {
    return kStatusProbeError;
  }
  LoadRequest request;
  request.binary = arguments[3];
  request.binaryIsShim = arguments[4] == "yes";
  request.mainExportsEntry = arguments[5] == "yes" ? Tri::Yes : arguments[5] == "no" ? Tri::No : Tri::Unknown;
  request.mainExecutable = arguments[6];
  const LoadReport report = LoadAsHost(request);
  std::fflush(nullptr);
  SendReport(report);
  EndChild();
}

Loaded Load(const Explanation& why, unsigned seconds) {
  const std::string program = OwnExecutable();
  ChildEnd end;
  if (program.empty()) {
    end.failure = "it cannot tell where its own executable is";
  } else {
    std::fflush(nullptr);
    end = RunChild(program,
                   {kChildMode, std::to_string(seconds), why.binary, why.binaryIsShim ? "yes" : "no",
                    TriText(why.mainExportsEntry), why.mainExecutable},
                   seconds);
  }
  return Outcome(why, end, seconds);
}

}  // namespace variant_shim::probe
