// What the Linux and Apple layouts share: bundles that are folders,
// NAME.vst/Contents/<ExecutableFolder()>/. Each system's layout.cpp answers
// its layout.h calls with these where its bundles are folders.
#pragma once

#include <optional>
#include <string>

namespace variant_shim::probe {

// Whether a folder, or a regular file, lies at `path` (links followed);
// false where it cannot tell.
bool IsFolder(const std::string& path);
bool IsFile(const std::string& path);

// WhyFolderIsNoBundle (layout.h) for a folder bundle: nothing where `folder`
// has Contents/Info.plist or its executable folder. The sentence names the
// Windows probe where the folder holds .dll files, which a folder scan takes
// for no plug-in of this system.
std::optional<std::string> WhyNoFolderBundle(const std::string& folder);

// BundleFolderAround (layout.h): the folder bundle, made absolute, whose
// executable folder holds `binary` by name.
std::optional<std::string> FolderBundleAround(const std::string& binary);

}  // namespace variant_shim::probe
