// The identifier note of a Linux shim in the file layout
// (platform/linux/identifier_note.h), read from the file: the probe explains
// without loading. The shim itself reads it from memory.
#pragma once

#include <optional>
#include <string>

namespace variant_shim::probe {

// The identifier that the ELF file at `path` declares in its identifier note,
// found through its PT_NOTE program headers; nothing where it carries none,
// or cannot be read as an ELF file of this machine. Reads only within the
// file's bounds, each range capped (file_ranges.h).
std::optional<std::string> IdentifierNoteOf(const std::string& path);

}  // namespace variant_shim::probe
