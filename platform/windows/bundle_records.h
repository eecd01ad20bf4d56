// The Windows CoreFoundation layer's bundle records, for the layer's own
// files (own_bundle.cpp): they make and read bundles here rather than
// through the layer's public CoreFoundation calls. Defined in
// corefoundation.cpp, beside the records.
//
// Windows has no bundle layout: a bundle is one DLL file,
//
//   - found by identifier among the modules loaded in this process
//     (FirstModuleAnswering, modules.h), where the StringFileInfo of the
//     module's version resource declares the identifier as
//     "BundleIdentifier" (version_resource.h);
//   - its path is the DLL's full path, in UTF-16, as Windows names files; for
//     a loaded module, a name that leads to the very file mapped, with its
//     short (8.3) names in their long form (module_file.h);
//   - known by that file's identity, so that two names of one DLL are one
//     bundle.
//
// Any thread. Each may throw std::bad_alloc, and nothing else.
#pragma once

#include <string>

#include "platform/corefoundation.h"
#include "platform/file_identity.h"
#include "platform/windows/module_file.h"

namespace variant_shim {

// The bundle of the existing file at `path`, full, with one more reference
// for the caller; null where no file that is not a folder lies there.
CFBundleRef CreateBundleOfFile(const std::wstring& path);

// The bundle of a loaded module's file, with one more reference for the
// caller.
CFBundleRef CreateBundleOfFile(const ModuleFile& file);

// The path of the file `bundle` was made for, and that file's identity.
const std::wstring& PathOfBundle(CFBundleRef bundle);
FileIdentity IdentityOfBundle(CFBundleRef bundle);

}  // namespace variant_shim
