/*
 * Prints the probe's rows, either as an aligned table with errors and warnings on stderr, or as
 * one JSON object a line. Text from plug-ins and paths goes through Printable for the table or
 * JsonString for JSON, and both walk it with DecodeUtf8. The table needs all rows at once, since
 * its widths, its first heading and the names that tell rows apart depend on the whole set;
 * PrintJson takes one row alone. An effect's answers are shown only where loaded.effect holds:
 * otherwise the table has a dash and JSON leaves the keys out.
 */
#include "tools/probe/output.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "tools/probe/layout.h"
#include "tools/probe/status.h"

namespace variant_shim::probe {
namespace {

// Decodes one UTF-8 character at text[i]; returns its length, 0 where invalid.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& code) {
  // Without the cast, a byte from 0x80 on would be negative where char is signed, and would pass
  // as ASCII below.
  const auto byte = static_cast<unsigned char>(text[i]);
  // The leading bits give the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3 and 11110xxx 4. A
  // continuation byte (10xxxxxx) cannot start a character and gives 0.
  std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  code = length == 1 ? byte : length == 2 ? (byte & 0x1F) : length == 3 ? (byte & 0x0F) : (byte & 0x07);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next >> 6) != 0x2) return 0;
    // Each continuation byte adds six bits: 0xC3 0xA9 starts as 0x03 and becomes (0x03 << 6) |
    // 0x29 = 0xE9.
    code = (code << 6) | (next & 0x3F);
  }
  // The smallest code that needs each length, indexed by length. It refuses overlong forms: 0xC0
  // 0xAF decodes to 0x2F, below the 0x80 that two bytes need. Surrogates and codes beyond 0x10FFFF
  // are no characters either.
  static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// The range from 0x80 to 0x9F counts too, because some terminals take 0x9B as the start of a
// control sequence.
bool IsControl(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

// Characters that change how the text around them is shown and show nothing
// themselves: Unicode's format characters (category Cf as of Unicode 15.0,
// the bidirectional overrides and isolates among them, which can make a row
// read backwards), and the line and paragraph separators, at which some
// terminals and viewers break a line.
bool IsFormat(char32_t code) {
  static constexpr struct {
    char32_t first, last;
  } kRanges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const auto& range : kRanges) {
    if (code >= range.first && code <= range.last) return true;
  }
  return false;
}

// "\uXXXX", as a UTF-16 surrogate pair beyond the Basic Multilingual Plane.
std::string JsonEscape(char32_t code) {
  // Room for a surrogate pair: twelve characters and the terminator.
  char escape[16];
  if (code < 0x10000) {
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
  } else {
    const char32_t offset = code - 0x10000;
    std::snprintf(escape, sizeof escape, "\\u%04x\\u%04x", static_cast<unsigned>(0xD800 + (offset >> 10)),
                  static_cast<unsigned>(0xDC00 + (offset & 0x3FF)));
  }
  return escape;
}

std::size_t DisplayWidth(std::string_view printable) {
  std::size_t width = 0;
  // Counts the bytes that are not continuation bytes, so one for each character. This holds for
  // valid UTF-8, which Printable's output is.
  for (const char c : printable) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return width;
}

std::string HexText(std::int32_t value) {
  char text[16];
  // The cast shows the 32-bit pattern, not a sign: -1 is 0xffffffff.
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

// The path a row is named by: its bundle, else the path given.
std::string NamedPath(const Row& row) {
  if (row.explained.ok && !row.explained.why.bundle.empty()) return row.explained.why.bundle;
  return AbsolutePath(row.given);
}

// The last `count` components of `path`, as written in it; all of it where
// it has no more.
std::string Tail(const std::string& path, std::size_t count) {
  const std::string& separators = FolderSeparators();
  const std::size_t last = path.find_last_not_of(separators);
  // A path of nothing but separators, such as "/", has no component to cut out.
  if (last == std::string::npos) return path;
  const std::size_t end = last + 1;
  std::size_t begin = end;  // where the tail's first separator is, once found
  for (std::size_t taken = 0; taken < count; ++taken) {
    // At 0 there is nothing left to search, and begin - 1 would wrap round and search the whole
    // path again.
    const std::size_t at = begin == 0 ? std::string::npos : path.find_last_of(separators, begin - 1);
    if (at == std::string::npos) return path.substr(0, end);
    begin = at;
  }
  // For "/a/b/", `end` is 4, before the trailing separator. A count of 1 stops at the separator at
  // 2 and gives "b"; 2 gives "a/b"; 3 runs out and gives "/a/b".
  return path.substr(begin + 1, end - begin - 1);
}

// Each row's BUNDLE cell: the bundle's name, and where rows would read
// alike (Plug (Mono).dll from two folders), as many of the folders above
// it as tell them apart.
std::vector<std::string> DisplayNames(const std::vector<Row>& rows) {
  std::vector<std::string> paths;
  for (const Row& row : rows) paths.push_back(NamedPath(row));
  std::vector<std::size_t> depth(rows.size(), 1);
  std::vector<std::string> names(rows.size());
  // Repeats until a pass deepens no row. It ends because a depth grows only while that makes the
  // name longer. "/x/Plug.so" and "/y/Plug.so" both start as "Plug.so", and after one pass read
  // "x/Plug.so" and "y/Plug.so".
  for (bool changed = true; changed;) {
    changed = false;
    // The names stay fixed during a pass, so both rows of a clashing pair find each other and
    // deepen together.
    for (std::size_t i = 0; i < rows.size(); ++i) names[i] = Tail(paths[i], depth[i]);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      for (std::size_t j = 0; j < rows.size(); ++j) {
        // One path given twice keeps one name, since no depth could tell its rows apart.
        if (i == j || names[i] != names[j] || paths[i] == paths[j]) continue;
        // The same name for two paths: both show one folder more, as far as
        // their paths go.
        if (Tail(paths[i], depth[i] + 1) != names[i]) {
          ++depth[i];
          changed = true;
        }
        // One clash is enough: a row gains at most one folder a pass, and the next pass compares
        // again.
        break;
      }
    }
  }
  return names;
}

// A string the plug-in answered: shown quoted where it is empty, so that the
// cell is not mistaken for a missing one.
std::string Answer(const char* text) { return text[0] == '\0' ? "\"\"" : Printable(text); }

std::string MainText(const Row& row) {
  const Explanation& why = row.explained.why;
  if (!row.explained.ok || why.bundle.empty()) return "-";
  if (why.mainBundle == why.bundle) return "itself";
  // A missing main is noted before the question whether it is a shim, so a cell carries one note
  // at most.
  return FileName(why.mainBundle) + (!why.mainBundleExists ? " (missing)" : why.mainIsShim ? " (a shim)" : "");
}

std::string ResultWord(const Row& row) { return StatusWord(row.status()); }

std::string EntryText(const Row& row) {
  const Explanation& why = row.explained.why;
  if (!row.explained.ok || !why.mainExecutableExists) return "-";
  // The question mark stands for Tri::Unknown, where neither answer could be given.
  return why.mainExportsEntry == Tri::Yes ? "yes" : why.mainExportsEntry == Tri::No ? "no" : "?";
}

}  // namespace

std::string FourCC(std::int32_t id) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<char>((static_cast<std::uint32_t>(id) >> shift) & 0xFF);
    // A byte from 0x80 on is refused whether char is signed (negative, below 0x20) or not (above
    // 0x7E). One such byte turns the whole ID into hex: 0x56737450 reads "VstP", but 1 reads
    // 0x00000001.
    if (c < 0x20 || c > 0x7E) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(id));
      return hex;
    }
    text.push_back(c);
  }
  return text;
}

std::string Printable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t length = DecodeUtf8(text, i, code);
    if (length == 0 || IsControl(code) || IsFormat(code)) {
      out.push_back('?');
      // After an invalid byte, decoding resumes at the very next one, so 0xC3 followed by "A"
      // gives "?A". A control or format character is stepped over whole, or its continuation bytes
      // would each add another question mark.
      i += length == 0 ? 1 : length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t length = DecodeUtf8(text, i, code);
    if (length == 0) {
      // U+FFFD, the replacement character, stands for each invalid byte, so the output stays valid
      // UTF-8.
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (code == '"' || code == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(code));
    } else if (IsControl(code) || IsFormat(code)) {
      // JSON demands this for codes below 0x20. The others are escaped so that a viewer does not
      // act on them, and unlike Printable's question mark the escape keeps the character.
      out += JsonEscape(code);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out + "\"";
}

// The first column's heading: BUNDLE, or FILE where every plug-in is a file
// of the Linux file layout, or PLUG-IN where they are of both kinds.
std::string FirstHeading(const std::vector<Row>& rows) {
  std::size_t files = 0;
  for (const Row& row : rows) files += BundleSuffix(row.given) == ".so" ? 1 : 0;
  if (files == 0) return "BUNDLE";
  return files == rows.size() ? "FILE" : "PLUG-IN";
}

void PrintTable(const std::vector<Row>& rows) {
  // The titles and the cells pushed below must agree in number and order: `widths` has one entry
  // for each title and is indexed by cell.
  std::vector<std::string> header = {FirstHeading(rows), "FLAGS",   "MAIN",         "QVPluginMain", "NAME",
                                     "VENDOR",           "PRODUCT", "ID",           "IN",           "OUT",
                                     "PARAMS",           "PROGS",   "EFFECT FLAGS", "RESULT"};
  std::vector<std::vector<std::string>> cells;
  const std::vector<std::string> names = DisplayNames(rows);
  for (const Row& row : rows) {
    const LoadReport& r = row.loaded.report;
    const bool ok = row.explained.ok && row.loaded.effect;
    const bool inBundle = row.explained.ok && !row.explained.why.bundle.empty();
    // Before the push, cells.size() is the index of this very row, which keeps `names` in step.
    cells.push_back({Printable(names[cells.size()]), inBundle ? FlagsText(row.explained.why.flags) : "-",
                     Printable(MainText(row)), EntryText(row), ok ? Answer(r.name) : "-", ok ? Answer(r.vendor) : "-",
                     ok ? Answer(r.product) : "-", ok ? Printable(FourCC(r.uniqueID)) : "-",
                     ok ? std::to_string(r.numInputs) : "-", ok ? std::to_string(r.numOutputs) : "-",
                     ok ? std::to_string(r.numParams) : "-", ok ? std::to_string(r.numPrograms) : "-",
                     ok ? HexText(r.flags) : "-", ResultWord(row)});
  }
  std::vector<std::size_t> widths;
  // The titles are ASCII, so their size is their width.
  for (const std::string& title : header) widths.push_back(title.size());
  for (const auto& line : cells) {
    for (std::size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(line[c]));
  }
  const auto print = [&](const std::vector<std::string>& line) {
    std::string text;
    for (std::size_t c = 0; c < line.size(); ++c) {
      text += line[c];
      // Pads by characters, not bytes, and leaves two blanks after the widest cell. The last
      // column gets none, so lines have no trailing blanks.
      if (c + 1 < line.size()) text.append(widths[c] - DisplayWidth(line[c]) + 2, ' ');
    }
    std::printf("%s\n", text.c_str());
  };
  print(header);
  for (const auto& line : cells) print(line);
  // stdout may be buffered, so without this the messages on stderr could come before the table
  // where both go to one place.
  std::fflush(stdout);
  for (const Row& row : rows) {
    const std::string given = Printable(row.given);
    if (!row.error().empty()) std::fprintf(stderr, "%s: %s\n", given.c_str(), Printable(row.error()).c_str());
    if (!row.explained.ok) continue;
    for (const std::string& warning : row.explained.why.warnings) {
      std::fprintf(stderr, "%s: warning: %s\n", given.c_str(), Printable(warning).c_str());
    }
  }
}

void PrintJson(const Row& row) {
  const std::string& error = row.error();
  std::string line = "{\"path\":" + JsonString(row.given) + ",\"status\":" + std::to_string(row.status()) +
                     ",\"result\":" + JsonString(ResultWord(row)) +
                     ",\"error\":" + (error.empty() ? std::string("null") : JsonString(error));
  // An empty string means that there is no value, and becomes null.
  const auto text = [](const std::string& value) { return value.empty() ? std::string("null") : JsonString(value); };
  const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  if (row.explained.ok) {
    const Explanation& why = row.explained.why;
    line += ",\"bundle\":" + text(why.bundle) + ",\"binary\":" + JsonString(why.binary) +
            ",\"shim\":" + flag(why.binaryIsShim);
    // Without a bundle no main is derived, so these keys are left out, not set to null.
    if (!why.bundle.empty()) {
      line += ",\"variant_flags\":" + std::to_string(why.flags) + ",\"main_bundle\":" + JsonString(why.mainBundle) +
              ",\"main_bundle_exists\":" + flag(why.mainBundleExists) +
              ",\"main_executable\":" + text(why.mainExecutable) +
              ",\"main_executable_exists\":" + flag(why.mainExecutableExists) + ",\"main_exports_QVPluginMain\":" +
              (why.mainExportsEntry == Tri::Unknown ? std::string("null") : flag(why.mainExportsEntry == Tri::Yes));
    }
    line += ",\"warnings\":[";
    for (std::size_t i = 0; i < why.warnings.size(); ++i) line += (i == 0 ? "" : ",") + JsonString(why.warnings[i]);
    line += "]";
  }
  if (row.explained.ok && row.loaded.effect) {
    const LoadReport& r = row.loaded.report;
    line += ",\"entry\":" + JsonString(r.entryName) + ",\"name\":" + JsonString(r.name) +
            ",\"vendor\":" + JsonString(r.vendor) + ",\"product\":" + JsonString(r.product) +
            ",\"unique_id\":" + std::to_string(r.uniqueID) + ",\"unique_id_text\":" + JsonString(FourCC(r.uniqueID)) +
            ",\"version\":" + std::to_string(r.version) + ",\"vst_version\":" + std::to_string(r.vstVersion) +
            ",\"category\":" + std::to_string(r.category) + ",\"inputs\":" + std::to_string(r.numInputs) +
            ",\"outputs\":" + std::to_string(r.numOutputs) + ",\"parameters\":" + std::to_string(r.numParams) +
            ",\"programs\":" + std::to_string(r.numPrograms) + ",\"flags\":" + std::to_string(r.flags);
  } else if (row.status() == kStatusWrongMagic) {
    // The record is no effect, so its magic is the one field given, as a signed decimal:
    // 0xffffffff is -1.
    line += ",\"magic\":" + std::to_string(row.loaded.report.magic);
  }
  // The text is an argument and not the format, since a path or name may hold a percent sign.
  std::printf("%s}\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace variant_shim::probe
