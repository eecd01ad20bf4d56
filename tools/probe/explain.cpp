#include "tools/probe/explain.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "resolve/main_entry.h"
#include "tools/probe/exports.h"
#include "tools/probe/file_ranges.h"
#include "tools/probe/layout.h"
#include "tools/probe/status.h"

namespace variant_shim::probe {
namespace {

namespace fs = std::filesystem;

// Paths are UTF-8 here, which u8path keeps on every system (on Windows a
// plain std::string would be read in the ANSI code page).
fs::path Path(const std::string& utf8) { return fs::u8path(utf8); }

// The system resolves these paths as given: links and ".." as they lead.
bool IsFile(const std::string& path) {
  // An error counts as "no file", so a path that cannot be examined is reported like a missing
  // one.
  std::error_code ignored;
  return fs::is_regular_file(Path(path), ignored);
}

// Where a shim's folder name is tagged but probably not as meant. The tag
// and what follows it are read off what StripVariantTag removed, so that
// the rule for finding the tag stays in one place.
void AddNameWarnings(Explanation& why) {
  const std::string& shim = why.bundle;
  const std::string& main = why.mainBundle;
  if (main == shim || main.size() >= shim.size()) return;  // no tag
  std::size_t prefix = 0;
  while (prefix < main.size() && shim[prefix] == main[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < main.size() - prefix && shim[shim.size() - 1 - suffix] == main[main.size() - 1 - suffix]) ++suffix;
  std::string tag = shim.substr(prefix, shim.size() - prefix - suffix);
  tag.erase(0, tag.find_first_not_of(' '));
  tag.erase(tag.find_last_not_of(' ') + 1);
  const std::string after = shim.substr(shim.size() - suffix);

  // A tag that resolves to another shim is a copy's; KnownNull says so.
  if (why.flags == 0 && !why.mainIsShim) {
    why.warnings.push_back("The tag '" + tag +
                           "' names no variant the main plug-in knows: it gets flags 0, the same as the main "
                           "plug-in itself (a shim's tag names " +
                           VariantName(kVariantMono) + ", " + VariantName(kVariantSC) + " or both).");
  }
  if (after.find_first_of(FolderSeparators()) != std::string::npos) {
    why.warnings.push_back(
        "Its tag '" + tag + "' is not in its own " + BundleNoun(shim) + " name but in a parent folder's: the shim " +
        "reads the last '(...)' group of its whole path, and looks for the main bundle " + main + ".");
  } else if (after.substr(0, after.rfind('.')) != "") {
    why.warnings.push_back("Its " + BundleNoun(shim) + " name has text after the tag, so the shim looks for the main " +
                           "bundle \"" + FileName(main) + "\": the " + BundleNoun(shim) + " was probably renamed (a " +
                           "shim's " + BundleNoun(shim) + " is named \"" + "<product> (<tag>)" + BundleSuffix(shim) +
                           "\", beside \"<product>" + BundleSuffix(shim) + "\").");
  }
}

// Where the file at `path` starts as a plug-in binary of another system
// does, the sentence that names that system and the probe that loads it.
// Only another system's: a binary of this one is taken before.
std::optional<std::string> ForeignBinary(const std::string& path) {
  static constexpr struct {
    const char* magic;
    std::size_t size;
    const char* format;
    const char* probe;
  } kFormats[] = {
      {"\x7f"
       "ELF",
       4, "an ELF shared object, a plug-in binary for Linux", "the probe built on Linux"},
      {"MZ", 2, "a Windows DLL (PE)",
       "the Windows probe, bin/variant-shim-probe.exe of the Windows package (from Linux, under Wine)"},
      {"\xfe\xed\xfa\xce", 4, "a Mach-O binary, a plug-in binary for macOS", "the probe built on a Mac"},
      {"\xfe\xed\xfa\xcf", 4, "a Mach-O binary, a plug-in binary for macOS", "the probe built on a Mac"},
      {"\xce\xfa\xed\xfe", 4, "a Mach-O binary, a plug-in binary for macOS", "the probe built on a Mac"},
      {"\xcf\xfa\xed\xfe", 4, "a Mach-O binary, a plug-in binary for macOS", "the probe built on a Mac"},
      {"\xca\xfe\xba\xbe", 4, "a universal Mach-O binary, a plug-in binary for macOS", "the probe built on a Mac"},
  };
  const std::optional<Bytes> start = FileRanges(path).Read(0, 4);
  for (const auto& format : kFormats) {
    if (start && start->size() >= format.size && std::memcmp(start->data(), format.magic, format.size) == 0) {
      return std::string("It is ") + format.format + ", which this system does not load (its plug-ins are " +
             kBinaryFormat + "): probe it with " + format.probe + ".";
    }
  }
  return std::nullopt;
}

}  // namespace

std::string FileName(const std::string& path) { return Path(path).filename().u8string(); }

std::string VariantName(VariantFlags flags) {
  std::string words;
  VariantFlags known = 0;
#define VARIANT_SHIM_WORD_TEXT(name, word, value) \
  known |= name;                                  \
  if ((flags & name) != 0) words.append(words.empty() ? "" : " ").append(word);
  VARIANT_SHIM_VARIANT_WORDS(VARIANT_SHIM_WORD_TEXT)
#undef VARIANT_SHIM_WORD_TEXT
  // A bit that no word gives is no variant's.
  return (flags & ~known) == 0 ? words : std::string();
}

std::string FlagsText(VariantFlags flags) {
  const std::string name = VariantName(flags);
  return std::to_string(flags) + (name.empty() ? "" : " " + name);
}

Explained Explain(const std::string& given) {
  Explained result;
  std::error_code error;
  const fs::file_status status = fs::status(Path(given), error);
  if (status.type() == fs::file_type::not_found) {
    result.status = kStatusNoSuchFile;
    result.error = "There is no such file or folder.";
    return result;
  }
  if (error) {
    result.status = kStatusNoSuchFile;
    result.error = "It cannot be examined: " + error.message() + ".";
    return result;
  }
  // Absolute but not folded: "link/.." leads where the system takes it.
  std::string path = given;
  if (Path(given).is_relative()) {
    const fs::path absolute = fs::absolute(Path(given), error);
    if (!error) path = absolute.u8string();
  }
  Explanation& why = result.why;
  if (fs::is_directory(status)) {
    // The folder's own name, not "", is what an executable is named after
    // where the Info.plist names none.
    while (path.size() > 1 && FolderSeparators().find(path.back()) != std::string::npos) path.pop_back();
    if (std::optional<std::string> notBundle = WhyFolderIsNoBundle(path)) {
      result.status = kStatusNotAPlugin;
      result.error = std::move(*notBundle);
      return result;
    }
    const std::optional<std::string> executable = BundleExecutable(path);
    if (!executable || !IsFile(*executable)) {
      if (std::optional<std::string> foreign = WhyBundleIsForeign(path)) {
        result.status = kStatusNotAPlugin;
        result.error = std::move(*foreign);
        return result;
      }
      result.status = kStatusNoSuchFile;
      result.error = executable ? "It is a bundle, but its executable " + AbsolutePath(*executable) + " does not exist."
                                : "It is a bundle, but its Info.plist names no usable executable.";
      return result;
    }
    why.binary = *executable;
  } else if (fs::is_regular_file(status) && HasBinaryMagic(path)) {
    why.binary = path;
  } else {
    result.status = kStatusNotAPlugin;
    const std::optional<std::string> foreign = fs::is_regular_file(status) ? ForeignBinary(path) : std::nullopt;
    result.error = foreign
                       ? *foreign
                       : std::string("It is neither a bundle folder nor a plug-in binary (not ") + kBinaryFormat + ").";
    return result;
  }
  why.bundle = BundleOfBinary(why.binary).value_or(std::string());

  if (const auto exports = ExportedFunctions(why.binary)) {
    why.binaryExportsMainEntry = exports->count(kMainEntryName) != 0;
    why.binaryIsShim = ExportsEveryShimEntry(*exports);
  }
  if (why.bundle.empty()) {
    if (std::optional<std::string> around = BundleFolderAround(why.binary)) {
      why.enclosingBundle = std::move(*around);
      why.enclosingExecutable = BundleExecutable(why.enclosingBundle).value_or(std::string());
    }
  } else {
    // Only a shim derives a main bundle from its name; any other plug-in is
    // its own, wherever it lies (a plain main under "out (old)/" included).
    if (why.binaryIsShim) {
      StripVariantTag(why.bundle, why.mainBundle, why.flags);
    } else {
      why.mainBundle = why.bundle;
    }
    why.mainBundleExists = BundleExists(why.mainBundle);
    if (why.mainBundleExists) {
      why.mainExecutable = MainBundleExecutable(why.mainBundle, why.mainExecutableUnknown).value_or(std::string());
      why.mainExecutableExists = !why.mainExecutable.empty() && IsFile(why.mainExecutable);
    }
    if (why.mainExecutableExists) {
      const auto exports = ExportedFunctions(why.mainExecutable);
      if (exports) {
        why.mainExportsEntry = exports->count(kMainEntryName) != 0 ? Tri::Yes : Tri::No;
        why.mainIsShim = why.binaryIsShim && why.mainBundle != why.bundle && ExportsEveryShimEntry(*exports);
      }
    }
    if (why.binaryIsShim) AddNameWarnings(why);
  }
  result.ok = true;
  return result;
}

namespace {

constexpr char kNullPrefix[] = "Its VST 2 entry returned null: ";

}  // namespace

std::optional<std::string> KnownNull(const Explanation& why) {
  if (!why.binaryIsShim) return std::nullopt;
  const std::string shim = std::string(kNullPrefix) + "the shim found no main plug-in, because ";
  if (why.bundle.empty()) {
    if (!why.enclosingBundle.empty()) {
      return shim + "its binary lies in the bundle " + why.enclosingBundle + " but is not the executable that " +
             "the bundle's Info.plist names (" +
             (why.enclosingExecutable.empty() ? std::string("it names no usable one")
                                              : FileName(why.enclosingExecutable)) +
             "), so the shim takes no bundle as its own: name the binary as CFBundleExecutable does.";
    }
    return shim + "its binary is not inside a bundle (" + BundlePlace() + "), so it cannot find its own bundle.";
  }
  if (why.bundle.size() >= kPathBufferSize) {
    return shim + "its bundle path is " + std::to_string(why.bundle.size()) + " bytes long; it resolves paths of " +
           "at most " + std::to_string(kPathBufferSize - 1) + ".";
  }
  if (why.flags == 0 && why.mainBundle == why.bundle) {
    return shim + "its " + BundleNoun(why.bundle) +
           " name has no variant tag such as \" (Mono)\", so it resolves to its " +
           "own bundle, whose QVPluginMain returns null.";
  }
  if (!why.mainBundleExists) {
    return shim + "the main bundle " + why.mainBundle +
           " does not exist (it must stand beside the shim, named without the tag).";
  }
  if (why.mainExecutable.empty() && !why.mainExecutableUnknown.empty()) return shim + why.mainExecutableUnknown + ".";
  if (why.mainExecutable.empty()) return shim + "the main bundle's Info.plist names no usable executable.";
  if (!why.mainExecutableExists) {
    return shim + "the main bundle's executable " + why.mainExecutable + " does not exist.";
  }
  if (why.mainExportsEntry == Tri::Unknown) {
    return shim + "the main bundle's executable " + why.mainExecutable + " is not " + kBinaryFormat +
           " of this machine.";
  }
  if (why.mainIsShim) {
    // What the resolved shim itself resolves to is the product this one
    // was probably copied from.
    std::string product;
    VariantFlags ignored = 0;
    StripVariantTag(why.mainBundle, product, ignored);
    std::string stem = FileName(product);
    stem.erase(stem.size() - std::min(stem.size(), BundleSuffix(why.bundle).size()));
    const std::string variants =
        VariantName(kVariantMono) + ", " + VariantName(kVariantSC) + " or " + VariantName(kVariantMono | kVariantSC);
    return shim + "the bundle it resolves to, " + why.mainBundle + ", is itself a variant shim, whose " +
           "QVPluginMain makes nothing. This " + BundleNoun(why.bundle) + " is probably a copy that a file manager " +
           "numbered: rename it \"" + stem + " (<variant>)" + BundleSuffix(why.bundle) + "\" (" + variants +
           "), beside \"" + stem + BundleSuffix(why.bundle) + "\", or remove it.";
  }
  if (why.mainExportsEntry == Tri::No) {
    return shim + "the main bundle's executable " + why.mainExecutable + " does not export QVPluginMain.";
  }
  return std::nullopt;
}

std::string WhyNull(const Explanation& why, const std::string& mainLoadError) {
  if (!why.binaryIsShim) {
    return std::string(kNullPrefix) + "it is not a variant shim, so the plug-in itself declined to make an effect.";
  }
  if (std::optional<std::string> known = KnownNull(why)) return std::move(*known);
  if (!mainLoadError.empty()) {
    return std::string(kNullPrefix) + "the shim found no main plug-in, because the main bundle's executable " +
           "cannot be loaded: " + mainLoadError + ".";
  }
  return std::string(kNullPrefix) + "the main plug-in's QVPluginMain returned null for variant flags " +
         FlagsText(why.flags) + ", so it does not make this variant.";
}

}  // namespace variant_shim::probe
