// The deepest property list entry the Info.plist reader accepts, for the
// reader's own table and for the first call from a thread with a small stack.
#pragma once

#include <string>

// Dictionaries the reader accepts nested in a value of the root dictionary.
inline constexpr int kDeepestAcceptedNesting = 31;

// A root-dictionary entry "Deep" whose value nests `levels` dictionaries, the
// innermost holding one string.
inline std::string NestedEntry(int levels) {
  std::string entry = "<key>Deep</key>";
  for (int i = 0; i < levels; ++i) entry += "<dict><key>k</key>";
  entry += "<string>x</string>";
  for (int i = 0; i < levels; ++i) entry += "</dict>";
  return entry;
}
