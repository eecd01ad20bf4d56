// Fuzzes StripVariantTag with arbitrary bytes as the shim's path and traps on
// any output that breaks its contract:
//   - the flags hold no bit but those of the variant words (kVariantMono and
//     kVariantSC, VARIANT_SHIM_VARIANT_WORDS), and hold each exactly when its
//     word occurs in the tag;
//   - without a "(" before the last ")", the path comes back unchanged and
//     the flags are 0;
//   - otherwise the main path is the path with one span taken out, and that
//     span is exactly: the spaces before the last "(", the "(", the tag, the
//     last ")", and the spaces after it, every adjoining space included;
//   - the output may be the input object itself, with the same results.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "resolve/variant_tag.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool AllSpaces(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// The flags of a tag by the table of variant words, read as a table here:
// each word's occurrence found with a search of its own.
VariantFlags FlagsOf(std::string_view tag) {
  struct Word {
    std::string_view text;
    VariantFlags flag;
  };
#define VARIANT_SHIM_WORD_ROW(name, word, value) Word{word, name},
  constexpr Word kWords[] = {VARIANT_SHIM_VARIANT_WORDS(VARIANT_SHIM_WORD_ROW)};
#undef VARIANT_SHIM_WORD_ROW
  VariantFlags flags = 0;
  for (const Word& w : kWords) {
    for (std::size_t at = 0; at + w.text.size() <= tag.size(); ++at) {
      if (tag.compare(at, w.text.size(), w.text) == 0) {
        flags |= w.flag;
        break;
      }
    }
  }
  return flags;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  std::string mainPath = "left over from before";
  VariantFlags flags = 0xFFFFFFFFu;
  StripVariantTag(path, mainPath, flags);

  VariantFlags known = 0;
#define VARIANT_SHIM_WORD_BIT(name, word, value) known |= name;
  VARIANT_SHIM_VARIANT_WORDS(VARIANT_SHIM_WORD_BIT)
#undef VARIANT_SHIM_WORD_BIT
  Check((flags & ~known) == 0);

  const std::size_t open = path.rfind('(');
  const std::size_t close = path.rfind(')');
  if (open == std::string::npos || close == std::string::npos || open > close) {
    Check(mainPath == path);
    Check(flags == 0);
  } else {
    const std::string_view in(path);
    Check(mainPath.size() < path.size());
    // The removed span starts where the output first differs from the input:
    // the byte after it in the input is neither a space (they all go) nor a
    // "(" (none follows the last ")" once the last "(" is before it).
    std::size_t start = 0;
    while (start < mainPath.size() && mainPath[start] == path[start]) ++start;
    const std::size_t end = start + (path.size() - mainPath.size());
    Check(end <= path.size());
    Check(in.substr(0, start) == std::string_view(mainPath).substr(0, start));
    Check(in.substr(end) == std::string_view(mainPath).substr(start));
    // The span: spaces, "(" at the last "(", the tag, ")" at the last ")", spaces.
    Check(start <= open && close < end);
    Check(AllSpaces(in.substr(start, open - start)));
    Check(AllSpaces(in.substr(close + 1, end - close - 1)));
    // No adjoining space is left behind.
    Check(start == 0 || path[start - 1] != ' ');
    Check(end == path.size() || path[end] != ' ');
    Check(flags == FlagsOf(in.substr(open + 1, close - open - 1)));
  }

  std::string aliased = path;
  VariantFlags aliasedFlags = 0xFFFFFFFFu;
  StripVariantTag(aliased, aliased, aliasedFlags);
  Check(aliased == mainPath);
  Check(aliasedFlags == flags);
  return 0;
}
