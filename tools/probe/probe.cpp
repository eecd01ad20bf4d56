/*
 * Loads only what was explained successfully; otherwise the row keeps `loaded` as `Row`
 * initialises it.
 */
#include "tools/probe/probe.h"

namespace variant_shim::probe {

Row Probe(const std::string& given, unsigned loadSeconds) {
  Row row;
  row.given = given;
  row.explained = Explain(row.given);
  if (row.explained.ok) row.loaded = Load(row.explained.why, loadSeconds);
  return row;
}

}  // namespace variant_shim::probe
