// The bundle layout of this system, as the shim's own platform code sees it,
// for the explanation. One implementation per system, each built on that
// system's platform code so that the probe restates none of its rules, and
// each system's in one file: linux/layout.cpp (the Linux layer's bundle
// model), apple/layout.cpp (CoreFoundation), both with what they share for
// bundles that are folders (posix/folder_bundles.h); windows/layout.cpp (the
// Windows layer: a bundle is one DLL file).
#pragma once

#include <optional>
#include <string>

namespace variant_shim::probe {

// The folder inside Contents/ that holds a bundle's executable:
// "<machine>-linux" on Linux, "MacOS" on Apple. Where a bundle is a folder
// only; Windows, where a bundle is the DLL itself, has none.
std::string ExecutableFolder();

// `path` made absolute against the working directory, by name, for display
// and for deriving names; never used to reach a file (the system does that
// with the path as given).
std::string AbsolutePath(const std::string& path);

// The executable that the bundle at `folder` names in its Info.plist (where
// it names none, the one named after the folder), or nothing where it names
// none that could lie in its executable folder. The path is given whether or
// not the file exists, so that a missing executable can be named. On Windows
// the bundle is its own executable.
std::optional<std::string> BundleExecutable(const std::string& folder);

// The executable the shim loads from the main bundle at `folder`: as
// BundleExecutable, but nothing where the shim's layer takes none from the
// bundle, with `unreadable` set to the sentence that says why: on Linux, an
// Info.plist that is there but cannot be read.
std::optional<std::string> MainBundleExecutable(const std::string& folder, std::string& unreadable);

// The bundle that a shim loaded by the name `binary` (as a host hands it to
// the loader) finds as its own, or nothing where the binary lies in no
// bundle: a folder, or on Windows and in the Linux file layout the file
// itself. A folder reached through a link keeps its name, as the shim keeps
// it, except on macOS 12 and later, where dyld records the binary's path with
// links resolved and the shim's bundle is the link's target's.
std::optional<std::string> BundleOfBinary(const std::string& binary);

// True where a bundle lies at `path`, as the shim tells: a folder, on Linux
// also a regular file (the file layout), on Windows a file that is not a
// folder.
bool BundleExists(const std::string& path);

// Where the existing folder `folder` is no bundle, the sentence that says
// why; nothing where it is one.
std::optional<std::string> WhyFolderIsNoBundle(const std::string& folder);

// Where the bundle folder `folder` holds no executable for this system but
// one for another (a macOS bundle's Contents/MacOS/ on Linux), the sentence
// that names that system; nothing otherwise, and always on Windows, where a
// bundle is its own DLL.
std::optional<std::string> WhyBundleIsForeign(const std::string& folder);

// The bundle folder whose executable folder holds `binary` by name, whether
// or not `binary` is the executable that bundle names: where a renamed binary
// lies. Nothing where no bundle folder holds it so, and always on Windows,
// where a bundle is its own DLL.
std::optional<std::string> BundleFolderAround(const std::string& binary);

// True where `path`, an existing file met in a scanned folder, is a plug-in
// of its own: where this system lays plug-ins out as files (Windows: a DLL;
// Linux's file layout: a .so). On Apple, where a plug-in is a bundle folder,
// no file is one, and the scan takes the bundle folders only.
bool IsPluginFile(const std::string& path);

// What the name of the bundle at `bundle` belongs to, for messages: "folder"
// where it is a folder, "file" where it is one file (on Windows, and in the
// Linux file layout).
std::string BundleNoun(const std::string& bundle);

// How the name of the bundle at `bundle` ends: ".vst", ".so" in the Linux
// file layout, ".dll" on Windows.
std::string BundleSuffix(const std::string& bundle);

// Where a binary lies in a bundle, for messages: "NAME.vst/Contents/MacOS/".
std::string BundlePlace();

// The characters that separate folders in a path: "/", and on Windows "\"
// as well.
std::string FolderSeparators();

}  // namespace variant_shim::probe
