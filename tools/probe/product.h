// The probe's view of a product rather than a file: a folder that is not a
// bundle stands for the plug-ins it holds, and the rows that belong to one
// product (a main and the shims that resolve to it) are checked as a set,
// because a host meets them as a set.
#pragma once

#include <string>
#include <vector>

#include "tools/probe/output.h"

namespace variant_shim::probe {

// The paths the probe takes `given` for (UTF-8): where it is a folder that is
// not itself a bundle, the plug-ins it holds one level down, by name (bundle
// folders, and plug-in files where the system lays plug-ins out as files,
// IsPluginFile); otherwise, and where the folder holds none, `given` itself,
// so that its row says what it is.
std::vector<std::string> PathsFor(const std::string& given);

// Adds a warning to each row whose effect collides in a host with another
// variant of the same product: the same unique ID (hosts key plug-ins and
// their saved state by it) or the same effect name (hosts list plug-ins by
// it). Only rows that handed over an effect take part, so this needs the
// load; statuses are left as they are.
void CheckVariants(std::vector<Row>& rows);

}  // namespace variant_shim::probe
