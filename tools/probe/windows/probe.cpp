// On Windows the probe explains and does not load: the load's isolation, a
// forked child per plug-in, has no equivalent there (a child process would
// need a loader program of its own), and loading into the probe itself
// would let one crashing plug-in end the whole run. What the files alone
// show still gets the status a load would give (KnownNull).

#include "tools/probe/probe.h"

#include <optional>
#include <utility>

#include "tools/probe/status.h"

namespace variant_shim::probe {

const bool kProbeLoads = false;

Row Probe(const std::string& given, unsigned) {
  Row row;
  row.given = given;
  row.explained = Explain(row.given);
  // What the files alone show is reported as a load would report it, so
  // that a script gets the same status on every system.
  if (row.explained.ok) {
    if (std::optional<std::string> null = KnownNull(row.explained.why)) {
      row.loaded.status = kStatusEntryNull;
      row.loaded.error = std::move(*null);
    }
  }
  return row;
}

}  // namespace variant_shim::probe
