// Reads a shared object's exports without loading it: a look at the file's
// dynamic symbol table, so that no code of the object runs.
#pragma once

#include <optional>
#include <set>
#include <string>

// The names of the functions that the ELF object at `path` defines and
// exports (global or weak, default or protected visibility), or nothing where
// the file cannot be read or is not a well-formed ELF object of this machine's
// word size and byte order. An object without section headers gives an empty
// set. Reads only within the file's bounds, whatever its contents.
std::optional<std::set<std::string>> ElfExportedFunctions(const std::string& path);

// True where the file starts with the ELF magic; false where it does not or
// cannot be read.
bool HasElfMagic(const std::string& path);

// True where the file holds `text` followed by a zero byte, as a C string
// literal compiled into the object is stored; false where it does not or the
// file cannot be read.
bool FileHoldsCString(const std::string& path, const std::string& text);
