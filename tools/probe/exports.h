// What a plug-in binary exports, read from the file without loading it, so
// that no code of the binary runs. One implementation per system, for that
// system's object format: exports_linux.cpp (ELF), exports_apple.cpp (Mach-O).
#pragma once

#include <optional>
#include <set>
#include <string>

namespace variant_shim::probe {

// The names of the functions that the binary at `path` defines and exports,
// as the loader's symbol lookup spells them (on Apple without the leading
// underscore of the symbol table), or nothing where the file cannot be read
// or is not a well-formed binary of this machine. Reads only within the
// file's bounds, whatever its contents.
std::optional<std::set<std::string>> ExportedFunctions(const std::string& path);

// What such a binary is called, for messages: "an ELF shared object".
extern const char kBinaryFormat[];

// True where the file starts like a binary of this system's object format;
// false where it does not or cannot be read.
bool HasBinaryMagic(const std::string& path);

}  // namespace variant_shim::probe
