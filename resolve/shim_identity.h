// The shim bundle's own identifier, "<reverse.domain>.<Name> (<Tag>).Vst.1",
// the same text as the CFBundleIdentifier of its Info.plist: the shim finds
// its own bundle by it. The build defines it once per shim, in a generated
// source file, as a constant that needs no code to initialise.
#pragma once

#include "platform/abi.h"

VARIANT_SHIM_HIDDEN extern const char kShimBundleIdentifier[];
