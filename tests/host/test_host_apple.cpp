// The test host's lookup count on macOS. A shim's lookup runs inside
// CoreFoundation, whose calls a host cannot intercept (the shim binds them to
// the framework itself, by two-level namespace), so the host does not count.

#include <string>

#include "host/lookup_count.h"

std::string variant_shim::test_host::LookupCount() { return "uncounted"; }
