#include "resolve/variant_tag.h"

#include <string_view>

void StripVariantTag(const std::string& path, std::string& mainPath, VariantFlags& flags) {
  flags = 0;

  // Searched as a view: its search is inline, where the string's is a call
  // into the C++ library.
  const std::string_view whole(path);
  const std::size_t open = whole.rfind('(');
  const std::size_t close = whole.rfind(')');
  if (open == std::string::npos || close == std::string::npos || open > close) {
    mainPath = path;
    return;
  }

  const std::string_view tag(path.data() + open + 1, close - open - 1);
  // One test a row of the table of variant words, in its order.
#define VARIANT_SHIM_FIND_WORD(name, word, value) \
  if (tag.find(word) != std::string_view::npos) flags |= name;
  VARIANT_SHIM_VARIANT_WORDS(VARIANT_SHIM_FIND_WORD)
#undef VARIANT_SHIM_FIND_WORD

  // Only spaces count as separators: a tab or any other byte stays in place.
  std::size_t prefixEnd = open;
  while (prefixEnd > 0 && path[prefixEnd - 1] == ' ') --prefixEnd;
  std::size_t suffixBegin = close + 1;
  while (suffixBegin < path.size() && path[suffixBegin] == ' ') ++suffixBegin;

  // Built aside first, so that `mainPath` may alias `path`.
  std::string stripped;
  stripped.reserve(prefixEnd + (path.size() - suffixBegin));
  stripped.append(path, 0, prefixEnd).append(path, suffixBegin, std::string::npos);
  mainPath = std::move(stripped);
}
