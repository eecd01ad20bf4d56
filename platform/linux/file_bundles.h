// The file layout's part of the Linux layer: where a loaded object or a path
// is a bundle that is one file, its own executable (bundle_layout.h). Its
// callers (the CoreFoundation layer and the own-bundle calls) are the same
// for every shim; CMake links one of two implementations into each shim, by
// its layout:
//
//   file_bundles.cpp     folders and files, with loaded_objects.cpp, the
//                        walk of the loaded objects that reads their notes:
//                        a shim of the file layout, and the tests, the test
//                        host and the probe, which meet both layouts;
//   no_file_bundles.cpp  folders only: a shim of the bundle layout. It
//                        carries no identifier note, so its own object is
//                        never a file bundle, and its main plug-in is a
//                        folder; the file layout's code would only be
//                        mapped at every host's load of it, and never run.
//
// Every function may be called from any thread; none keeps state. They may
// throw std::bad_alloc, and nothing else.
#pragma once

#include <link.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/corefoundation.h"
#include "platform/file_identity.h"
#include "platform/linux/bundle_layout.h"
#include "platform/linux/loaded_object.h"

namespace variant_shim {

// The identifier that the loaded object `info` declares in its identifier
// note (identifier_note.h), read where its loaded segments map it, or
// nothing where it carries none or its headers or notes cannot be read (with
// folders only: always nothing). Read through the kernel, never by touching
// the object's pages: another object's memory may be unreadable, or of a file
// cut short since it was mapped. Called with the loader's lock held
// (dl_iterate_phdr): never throws.
std::optional<std::string> LoadedIdentifierNote(const struct dl_phdr_info& info) noexcept;

// The identity of the bundle that lies at `path` (links followed), with
// `isFile` set where it is a regular file, a bundle of the file layout, and
// cleared where it is a folder; nothing where neither lies there (with
// folders only: where no folder does), and `isFile` cleared.
std::optional<FileIdentity> BundleIdentityAt(const std::string& path, bool& isFile);

// CFBundleGetBundleWithIdentifier's file bundle: of the loaded objects,
// the one this code is linked into first, the first that carries the
// identifier note of `identifier` and whose file a name leads to, as its path
// and identity. The path is the file that the name the object was loaded
// under leads to by name, its last links followed (a host pointed at a link
// to a shim file gets the tag and main plug-in of the file it points to,
// while a folder link on the way keeps its name, as in the bundle layout), or
// else through realpath(3). Nothing where no object is that bundle (with
// folders only: always nothing). Throws std::bad_alloc also where the loaded
// objects cannot be listed whole: a lookup by identifier then finds nothing.
std::optional<std::pair<std::string, FileIdentity>> LoadedFileBundleWithIdentifier(const std::string& identifier);

// The file bundle of an object's own file: of the object loaded under `name`
// from the file `file`, the first of the files that `name` leads to, by name
// and then through links (as above), that is that very file; nothing where
// neither is. For the probe, which links file_bundles.cpp: no shim of the
// bundle layout asks it, and no_file_bundles.cpp does not define it.
std::optional<std::string> FileBundleHoldingFile(const std::string& name, const FileIdentity& file);

// CreateBundleHoldingCode's file bundle, for a shim that lies in no folder
// bundle, owned by the caller: of `names`, those that may lead to the object
// `object`, mapped from the file `file`, the first whose FileBundleHoldingFile
// is found, where that object carries the identifier note; null otherwise
// (with folders only: always null).
CFBundleRef CreateFileBundleHoldingCode(const std::vector<std::string>& names, const FileIdentity& file,
                                        const LoadedObject& object);

}  // namespace variant_shim
