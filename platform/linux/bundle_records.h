// The Linux CoreFoundation layer's bundle records, for the layer's own files
// (own_bundle.cpp, file_bundles.cpp): they make and read bundles here rather
// than through the layer's public CoreFoundation calls. Defined in
// corefoundation.cpp, beside the records.
//
// Any thread. Both may throw std::bad_alloc, and nothing else.
#pragma once

#include <optional>
#include <string>

#include "platform/corefoundation.h"
#include "platform/linux/bundle_layout.h"

namespace variant_shim {

// The bundle that lies at `path`, normalised (NormalisePath), as
// CFBundleCreate makes it: owned by the caller; null where no bundle lies
// there.
CFBundleRef CreateBundleAtPath(const std::string& path);

// The executable of `bundle`, one of the layer's bundles, as ExecutableAt
// gives it.
std::optional<std::string> ExecutableOfBundle(CFBundleRef bundle, UnreadableInfoPlist unreadable);

}  // namespace variant_shim
