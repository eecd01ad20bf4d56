// Windows' errors as the probe's sentences say them.
#pragma once

#include <string>

namespace variant_shim::probe {

// The system's sentence for `error` (a DWORD, as GetLastError gives it),
// without its line end, and its number: "Access is denied (error 5)"; where
// the system has no sentence for it, "error 5".
std::string ErrorText(unsigned long error);

}  // namespace variant_shim::probe
