// The bundle layout of this system, as the shim's own platform code sees it,
// for the explanation. One implementation per system, each built on that
// system's platform code so that the probe restates none of its rules:
// layout_linux.cpp (the Linux layer's bundle model), layout_apple.cpp
// (CoreFoundation).
#pragma once

#include <optional>
#include <string>

namespace variant_shim::probe {

// The folder inside Contents/ that holds a bundle's executable:
// "<machine>-linux" on Linux, "MacOS" on Apple.
std::string ExecutableFolder();

// `path` made absolute against the working directory, by name, for display
// and for deriving names; never used to reach a file (the system does that
// with the path as given).
std::string AbsolutePath(const std::string& path);

// The executable that the bundle at `folder` names in its Info.plist, or
// nothing where it names none that could lie in its executable folder. The
// file need not exist.
std::optional<std::string> BundleExecutable(const std::string& folder);

// The bundle folder that a shim loaded by the name `binary` (as a host hands
// it to the loader) finds as its own, or nothing where the binary lies in no
// bundle. A folder reached through a link keeps its name, as the shim keeps
// it.
std::optional<std::string> BundleOfBinary(const std::string& binary);

}  // namespace variant_shim::probe
