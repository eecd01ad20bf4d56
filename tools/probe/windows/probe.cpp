// On Windows the probe explains and does not load: the load's isolation, a
// forked child per plug-in, has no equivalent there (a child process would
// need a loader program of its own), and loading into the probe itself
// would let one crashing plug-in end the whole run.

#include "tools/probe/probe.h"

namespace variant_shim::probe {

const bool kProbeLoads = false;

Row Probe(const std::string& given, unsigned) {
  Row row;
  row.given = given;
  row.explained = Explain(row.given);
  return row;
}

}  // namespace variant_shim::probe
