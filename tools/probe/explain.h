// The explanation: what a shim will make of its own folder, from the files
// alone. Nothing of a plug-in is loaded or run here; every rule comes from
// the shim's own code (StripVariantTag, the platform's bundle model), so that
// what the probe explains is what the shim does.
#pragma once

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
  std::string mainExecutable;  // empty where the main bundle names none
  bool mainExecutableExists = false;
  Tri mainExportsEntry = Tri::Unknown;
  bool binaryIsShim = false;  // exports the shim's six entries
  bool binaryExportsMainEntry = false;
  // Sentences about a shim that works as built but probably not as meant:
  // a tag that gives no flag, a folder name with text after its tag.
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

// The last component of `path`, as the probe names bundles.
std::string FileName(const std::string& path);

// "3 Mono SC", "1 Mono", "0".
std::string FlagsText(VariantFlags flags);

}  // namespace variant_shim::probe
