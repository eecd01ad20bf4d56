// A part of a string view by position, for the Linux layer's readers, which
// check every position against the text before they take a part: without
// std::string_view::substr's own check, which would throw out_of_range and
// cost the shim's image its message and handler.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace variant_shim {

// The `count` characters of `text` from `at` on, or as many as there are;
// `at` is at most text.size().
[[gnu::always_inline]] inline std::string_view Slice(std::string_view text, std::size_t at,
                                                     std::size_t count = std::string_view::npos) {
  return std::string_view(text.data() + at, std::min(count, text.size() - at));
}

}  // namespace variant_shim
