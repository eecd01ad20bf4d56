// The Apple bundle layout (docs/architecture.md, "What a bundle is on each
// system"), as the shim's own-bundle calls and the probe that explains them
// read it. A bundle holds a file when its executable, as CoreFoundation
// names it, is that very file, by device and inode. Every function may be
// called from any thread and keeps no state; they may throw std::bad_alloc,
// and nothing else.
#pragma once

#include <string>

#include "platform/corefoundation.h"
#include "platform/file_identity.h"

namespace variant_shim {

// Whether the executable of `bundle` is the very file `file`.
bool BundleExecutableIs(CFBundleRef bundle, const FileIdentity& file);

// The bundle that holds the file `file`, loaded under `name`, owned by the
// caller: the one above Contents/MacOS/ in `name`, so that a folder reached
// through a link keeps the link's name (and tag), else the one above it in
// `name` with links followed; null where neither has that file as its
// executable.
CFBundleRef CreateBundleHoldingFile(const std::string& name, const FileIdentity& file);

}  // namespace variant_shim
