// The objects loaded in this process, as the loader lists them
// (dl_iterate_phdr), each with the identifier note it carries, read from its
// mapped memory, never from its file (platform/linux/identifier_note.h). The
// Linux layer finds a file-layout shim among them by that note.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace variant_shim {

struct LoadedObject {
  std::string name;  // as the loader recorded it: absolute, or relative to the working directory of its load
  std::optional<std::string> identifier;  // its identifier note's, where it carries one
  bool holdsCode = false;                 // it holds the code given to LoadedObjects
};

// Every loaded object that has a name (the executable itself has none), in
// the loader's order but for the one that holds `code`, which comes first:
// where two installs of one shim are loaded, each finds its own file or
// bundle. Nothing where the list cannot be had whole. One walk of the loaded
// objects, under the loader's lock, within the call. Any thread; throws
// std::bad_alloc, nothing else.
std::optional<std::vector<LoadedObject>> LoadedObjects(const void* code);

}  // namespace variant_shim
