// A Windows command line made from arguments, for starting a program that
// reads its arguments with CommandLineToArgvW (the probe's child; the tests'
// process runner uses it too).
#pragma once

#include <string>

namespace variant_shim::probe {

// Appends `argument` to `line`, quoted by CommandLineToArgvW's rule:
// backslashes are literal except before a quote, where 2n of them give n and
// 2n+1 give n and the quote.
void AppendQuoted(std::wstring& line, const std::wstring& argument);

}  // namespace variant_shim::probe
