// What a plug-in binary exports, read from the file without loading it, so
// that no code of the binary runs. One implementation per system, for that
// system's object format: linux/exports.cpp (ELF), apple/exports.cpp (Mach-O,
// through the portable reader of exports_macho.h), windows/exports.cpp (PE).
#pragma once

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace variant_shim::probe {

// The names of the functions that the binary at `path` defines and exports,
// as the loader's symbol lookup spells them (on Apple without the leading
// underscore of the symbol table), or nothing where the file cannot be read
// or is not a well-formed binary of this machine. Reads only the ranges that
// the headers name, within the file's bounds and each at most
// kMaxRangeBytes (file_ranges.h), whatever the file's size or contents: a
// header that names a larger range makes the binary not well formed here.
std::optional<std::set<std::string>> ExportedFunctions(const std::string& path);

// The entries that every shim binary of this system exports: the shim's one
// export list, under the names this system's linker exports them by.
const std::vector<std::string>& ShimEntries();

// Whether `exports` (ExportedFunctions' names) hold every one of
// ShimEntries(): the binary is a variant shim.
inline bool ExportsEveryShimEntry(const std::set<std::string>& exports) {
  const std::vector<std::string>& entries = ShimEntries();
  return std::all_of(entries.begin(), entries.end(),
                     [&](const std::string& entry) { return exports.count(entry) != 0; });
}

// What such a binary is called, for messages: "an ELF shared object".
extern const char kBinaryFormat[];

// True where the file starts like a binary of this system's object format;
// false where it does not or cannot be read. What else makes a binary that
// the loader refuses, the load tells.
bool HasBinaryMagic(const std::string& path);

}  // namespace variant_shim::probe
