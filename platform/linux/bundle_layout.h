// The Linux bundle model: how a bundle is laid out, and how the name under
// which an object was loaded leads to the bundle it lies in. The
// CoreFoundation layer, the shim's own-bundle calls and the probe all use it,
// so that what the probe explains is exactly what the shim does. A bundle is
// a folder (the bundle layout, that of Linux VST 3 bundles) or one file that
// is its own executable (the file layout, the way Linux VST 2 plug-ins
// ship), both drawn in docs/architecture.md ("What a bundle is on each
// system"). A shim in the file layout carries its identifier in a note
// (identifier_note.h), so that a shim's own object is a file bundle where it
// carries the note and lies in a folder bundle where it does not; a main
// plug-in's path is a file bundle where it is a regular file and a folder
// bundle where it is a folder. What only the file layout needs is behind
// file_bundles.h, whose folders-only implementation a shim of the bundle
// layout links.
//
// Every function may be called from any thread; none keeps state. They may
// throw std::bad_alloc, and nothing else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/corefoundation.h"
#include "platform/file_identity.h"

namespace variant_shim {

// Where a bundle lies: its folder, or in the file layout its one file.
struct BundleLocation {
  std::string path;  // normalised (NormalisePath)
  bool isFile = false;
};

// Absolute (against the working directory), with "." and ".." components and
// repeated or trailing slashes folded away by name. Symbolic links are kept
// as named: a shim folder reached through a link keeps the tag of the link's
// name. Nothing where the working directory cannot be had.
std::optional<std::string> NormalisePath(const std::string& path);

std::string_view BaseName(std::string_view path);
// The Info.plist of the bundle folder `folder`: <folder>/Contents/Info.plist.
std::string InfoPlistOf(std::string_view folder);
// "" for a path without a parent.
std::string_view DirName(std::string_view path);

// Whether `path` has a ".." component. Folded away by name, it may lead
// elsewhere than the file system goes: up from where a link points.
bool HasParentStep(std::string_view path);

// "<machine>-linux", the folder of the machine this code was built for
// (x86_64, aarch64, i686): the build's own layout, whatever machine the
// kernel runs.
std::string ExecutableFolderName();

// The bundle folder that holds the executable at the normalised `path`,
// where it lies as Contents/<machineFolder>/<file>; otherwise nothing.
// Decided on the name alone, without the file system.
std::optional<std::string> BundleFolderOfExecutable(std::string_view path, const std::string& machineFolder);

// What an Info.plist that is there but cannot be read (ReadInfoPlistString's
// kUnreadable) leaves of a bundle's executable.
enum class UnreadableInfoPlist {
  // Nothing: the plist may name another file than the one named after the
  // folder, so none is loaded. For a bundle whose code is to be loaded, the
  // main bundle above all.
  kNamesNone,
  // The one named after the folder. For the bundle around a file already
  // known to hold the code in question, the shim's own: that file is its
  // executable whatever the plist says, and the check by identity that
  // follows finds any other file out.
  kFolderName,
};

// The bundle's executable: named by its Info.plist's CFBundleExecutable, or
// else, where the folder has no Info.plist or a well-formed one without that
// string, by the folder's name without its extension; for an Info.plist that
// cannot be read, as `unreadable` says. A name that would lead out of the
// executable folder gives nothing.
std::optional<std::string> BundleExecutablePath(const std::string& folder, UnreadableInfoPlist unreadable);

// The bundle's executable: the file itself, or the one its folder names
// (BundleExecutablePath, with `unreadable`).
std::optional<std::string> ExecutableAt(const BundleLocation& bundle, UnreadableInfoPlist unreadable);

// The two ways a loaded object's name leads to a bundle folder.
enum class FolderRule {
  // The name with "." and ".." folded away, links kept as named: a host
  // pointed into "Plug (SC).vst", a link to the Mono shim's folder, gets SC.
  kByName,
  // realpath(3) of the name: links followed, ".." taken where the file system
  // leads. For a host pointed at a link to the binary itself, or at a name
  // whose ".." leaves a linked folder. Costs a walk of the file system.
  kThroughLinks,
};

// The bundle folder that the object loaded under `name` (absolute, or
// relative to the working directory) lies in under `rule`, or nothing.
std::optional<std::string> LoadedBundleFolder(const std::string& name, FolderRule rule,
                                              const std::string& machineFolder);

// The bundle folders of the objects loaded under `names`, in their order,
// under `rule`. kThroughLinks gives only those that kByName does not already
// settle: an object whose name gives no folder, or whose ".." may lead
// elsewhere. Looking a bundle up by identifier takes every object's kByName
// folder before any kThroughLinks one, so a link never hides a folder by name.
std::vector<std::string> LoadedBundleFolders(const std::vector<std::string>& names, FolderRule rule);

// Whether the executable of the bundle at `folder` is the very file `file`,
// the executable named after the folder where the Info.plist cannot be read.
bool BundleExecutableIs(const std::string& folder, const FileIdentity& file);

// The bundle that holds an object's own file: of the object loaded under
// `name` from the file `file`, the first of its folders, by name and then
// through links, whose executable is that very file. `name` is absolute or
// relative to the working directory, and unfolded: a ".." in it must reach
// realpath(3) as it is. A folder whose name fits but whose executable is
// another file (a decoy, a folder left where ".." folded by name leads) is
// passed over. Nothing where neither holds it.
std::optional<std::string> BundleFolderHoldingFile(const std::string& name, const FileIdentity& file);

}  // namespace variant_shim
