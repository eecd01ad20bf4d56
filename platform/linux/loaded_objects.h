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

// The names of the loaded objects that carry the identifier note of
// `identifier`, as LoadedObjectNames gives them and in its order
// (loaded_object.h). Nothing where the list cannot be had whole. Any thread; throws std::bad_alloc, nothing else.
std::optional<std::vector<std::string>> ObjectsWithIdentifier(const std::string& identifier);

// Whether the loaded object `object` (the one that holds a shim's code)
// carries an identifier note: a shim built in the file layout, whose bundle
// is its own file. Read from that object's own headers, without a walk of the
// others. Any thread; never throws.
bool CarriesIdentifierNote(const LoadedObject& object) noexcept;

}  // namespace variant_shim
