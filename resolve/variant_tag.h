// Variant tag parsing: turns the shim bundle's own path into the main
// bundle's path and the variant flags. Pure string work, no platform calls.
#pragma once

#include <cstdint>
#include <string>

#include <variant_shim/main_plugin.h>

// Bit set handed to the main plug-in's entry. Only the bits of the variant
// words are ever set: kVariantMono (the tag contains "Mono") and kVariantSC
// (it contains "SC"), from the one table of the words,
// VARIANT_SHIM_VARIANT_WORDS, which main plug-ins include too.
using VariantFlags = std::uint32_t;

// Reads the last "(" ... ")" group of `path` as the variant tag.
//
// `flags` is set to 0 first, then gets kVariantMono and/or kVariantSC for the
// words found in the tag (case-sensitive substring search). `mainPath` is
// assigned `path` with the tag, its parentheses and the spaces (only 0x20)
// adjoining them removed; where the path lacks "(" or ")", or its last "("
// stands after its last ")", it is assigned `path` unchanged. Every input
// yields both outputs.
//
// The search covers the whole path, parent folders included. A parent comes
// before the bundle's own name, so parentheses in it matter only where the
// name itself holds no tag or holds another group after it. `mainPath` may
// be the same object as `path`.
void StripVariantTag(const std::string& path, std::string& mainPath, VariantFlags& flags);
