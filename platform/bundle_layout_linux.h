// The Linux bundle layout, shared by the CoreFoundation layer and the tools
// that explain what it does:
//
//   <Name>.vst/Contents/Info.plist
//   <Name>.vst/Contents/<machine>-linux/<CFBundleExecutable>.so
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Absolute (against the working directory), with "." and ".." components and
// repeated or trailing slashes folded away by name. Symbolic links are kept
// as named: a shim folder reached through a link keeps the tag of the link's
// name. Nothing where the working directory cannot be had.
std::optional<std::string> NormalisePath(const std::string& path);

std::string_view BaseName(std::string_view path);
// "" for a path without a parent.
std::string_view DirName(std::string_view path);

// "<machine>-linux", the machine as uname(2) names it (x86_64, aarch64).
std::string ExecutableFolderName();

// The bundle folder that holds the executable at the normalised `path`,
// where it lies as Contents/<machineFolder>/<file>; otherwise nothing.
std::optional<std::string> BundleFolderOfExecutable(std::string_view path, const std::string& machineFolder);

// The bundle's executable: named by its Info.plist's CFBundleExecutable, or
// else by the folder's name without its extension. A name that would lead
// out of the executable folder gives nothing.
std::optional<std::string> BundleExecutablePath(const std::string& folder);
