// The explanation: what a shim will make of its own folder, from the files
// alone. Nothing of a plug-in is loaded or run here; every rule comes from
// the shim's own code (StripVariantTag, the platform's bundle model), so that
// what the probe explains is what the shim does.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "resolve/variant_tag.h"

namespace variant_shim::probe {

enum class Tri { Unknown, No, Yes };

struct Explanation {
  std::string bundle;  // absolute, as the shim finds it; empty for a binary outside any bundle
  std::string binary;  // absolute, as given (links and ".." kept): what a host hands the loader
  VariantFlags flags = 0;
  std::string mainBundle;  // what the shim derives from `bundle`
  bool mainBundleExists = false;
  std::string mainExecutable;         // empty where the main bundle names none
  std::string mainExecutableUnknown;  // where it names none, why, if not for lack of a usable name
  bool mainExecutableExists = false;
  Tri mainExportsEntry = Tri::Unknown;
  bool binaryIsShim = false;  // exports every shim entry of this system (ShimEntries: three on Windows)
  bool binaryExportsMainEntry = false;
  // A shim only: the main executable exports the shim's entries too, so the
  // "main" it resolves to is another shim, whose QVPluginMain makes nothing.
  bool mainIsShim = false;
  // Where the binary lies in no bundle of its own: the bundle folder whose
  // executable folder holds it by name although it is not the executable
  // that bundle names (a renamed binary), and the one it names (empty where
  // it names none). Both empty where the binary lies in no bundle at all.
  std::string enclosingBundle;
  std::string enclosingExecutable;
  // Sentences about a shim that works as built but probably not as meant:
  // a tag that gives no flag, a folder name with text after its tag; and,
  // added after the load (CheckVariants), a variant that collides in a host
  // with another of its product.
  std::vector<std::string> warnings;
};

struct Explained {
  bool ok = false;  // false: the path is no plug-in at all, and `status` and `error` say why
  int status = 0;
  std::string error;  // one sentence
  Explanation why;    // filled where `ok`
};

// Explains the bundle folder or plug-in binary at `given` (relative paths
// against the working directory). Reads files; loads none.
Explained Explain(const std::string& given);

// Why a plug-in's VST 2 entry handed over null, in one sentence: for a shim,
// why it found no main plug-in. `mainLoadError` is the loader's message for
// the main executable where loading it failed, else empty.
std::string WhyNull(const Explanation& why, const std::string& mainLoadError);

// WhyNull's sentence where the files alone show that the shim's entry will
// hand over null, whatever a load would do; nothing where only a load can
// tell (the main executable cannot be loaded, its QVPluginMain declines the
// variant), and for every binary that is not a shim.
std::optional<std::string> KnownNull(const Explanation& why);

// The last component of `path`, as the probe names bundles.
std::string FileName(const std::string& path);

// The variant that `flags` names, in the tag's words: "Mono SC", "Mono",
// "SC" (the words of VARIANT_SHIM_VARIANT_WORDS, in its order); "" for flags
// 0 and for a bit that no word gives.
std::string VariantName(VariantFlags flags);

// "3 Mono SC", "1 Mono", "0".
std::string FlagsText(VariantFlags flags);

}  // namespace variant_shim::probe
