// The objects loaded in this process, as the loader lists them
// (dl_iterate_phdr), by the identifier notes they carry, read from their
// mapped memory, never from their files (platform/linux/identifier_note.h).
// The file layout's part of the Linux layer (file_bundles.cpp) finds a
// file-layout shim among them by that note.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/file_bundles.h"

namespace variant_shim {

// The names, as the loader recorded them (absolute, or relative to the
// working directory of their load), of the loaded objects that carry the
// identifier note of `identifier`, in the loader's order but for the one
// that holds `code`, which comes first: where two installs of one shim are
// loaded, each finds its own file. Nothing where the list cannot be had
// whole. One walk of the loaded objects, under the loader's lock, within the
// call. Any thread; throws std::bad_alloc, nothing else.
std::optional<std::vector<std::string>> ObjectsWithIdentifier(const std::string& identifier, const void* code);

// Whether the loaded object `object` (the one that holds a shim's code)
// carries an identifier note: a shim built in the file layout, whose bundle
// is its own file. Read from that object's own headers, without a walk of the
// others. Any thread; never throws.
bool CarriesIdentifierNote(const LoadedObject& object) noexcept;

}  // namespace variant_shim
