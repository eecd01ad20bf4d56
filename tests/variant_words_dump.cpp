// Prints what the compiled code makes of each row of the table of variant
// words, for variant_words_agree.cmake to hold against the build's reading
// of the same header. One line a row, fields separated by "|":
//   name|word|value|flags the parser gives "Plug (<word>).vst"|the probe's flags text
// and last the tag of all the words, space-separated:
//   *|<tag>|<the values or'ed>|<the parser's flags>|<the probe's flags text>

#include <cstdio>
#include <string>

#include "resolve/variant_tag.h"
#include "tools/probe/explain.h"

namespace {

VariantFlags ParserFlags(const std::string& tag) {
  std::string mainPath;
  VariantFlags flags = 0;
  StripVariantTag("/p/Plug (" + tag + ").vst", mainPath, flags);
  return flags;
}

void Print(const char* name, const std::string& word, unsigned value) {
  std::printf("%s|%s|%u|%u|%s\n", name, word.c_str(), value, static_cast<unsigned>(ParserFlags(word)),
              variant_shim::probe::FlagsText(value).c_str());
}

}  // namespace

int main() {
  std::string all;
  unsigned allValues = 0;
#define VARIANT_SHIM_PRINT_ROW(name, word, value)      \
  Print(#name, word, static_cast<unsigned>(name));     \
  all += (all.empty() ? "" : " ") + std::string(word); \
  allValues |= static_cast<unsigned>(value);
  VARIANT_SHIM_VARIANT_WORDS(VARIANT_SHIM_PRINT_ROW)
#undef VARIANT_SHIM_PRINT_ROW
  Print("*", all, allValues);
  return 0;
}
