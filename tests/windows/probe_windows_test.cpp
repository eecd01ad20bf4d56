// variant-shim-probe on Windows, which explains and does not load: the demo's
// four DLLs, and from a table the cases where a shim finds no main DLL or is
// named not as meant, each arranged in a scratch folder of copies of the
// built fixtures; and damaged DLLs, which are no plug-in and crash nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "windows_fixtures.h"

using namespace variant_shim::test;

namespace {

// The arguments go to RunProcess as separate elements after the program's own path, so nothing
// here quotes paths with spaces or parentheses, such as "Demo (Mono SC).dll".
ProcessResult Probe(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{WindowsPath(PROBE)};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProcess(command);
}

// `text` inside a JSON string as the probe writes it: UTF-8 kept, '\' and
// '"' escaped.
std::string Escaped(const std::string& text) {
  // Going byte by byte is enough for UTF-8: the bytes of a multi-byte character are all 0x80 or
  // above, so none can equal '\' or '"'. C:\A becomes C:\\A. Control characters pass through
  // unescaped, so the text must hold none.
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}
// Matches a whole JSON string. Where just a part of a string is looked for, the tests call Escaped
// alone, since the quotes would not stand next to that part.
std::string JsonText(const std::string& text) { return "\"" + Escaped(text) + "\""; }

// The output with Windows' line ends, "\r\n", as "\n".
std::string Unix(std::string text) {
  // Drops every '\r', not just one before '\n'.
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// Every line of the error stream that starts with `prefix`.
std::vector<std::string> ErrorLines(const ProcessResult& r, const std::string& prefix) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  const std::string err = Unix(r.err);
  while (begin < err.size()) {
    // A last line without a line end is kept too: find gives npos, min cuts that to the size, and
    // begin then lands past the end and stops the loop.
    const std::size_t end = std::min(err.find('\n', begin), err.size());
    if (err.compare(begin, prefix.size(), prefix) == 0) lines.push_back(err.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// `value` is JSON already, so strings must come through JsonText or carry their quotes. There is
// no space after the colon, as the probe writes compact JSON. A bare "[" as value finds where an
// array opens.
std::string Field(const std::string& name, const std::string& value) { return "\"" + name + "\":" + value; }

TEST(Probe, ExplainsTheDemosFourDlls) {
  const std::string folder = WindowsPath(DEMO_VST_DIR);
  // The order matters: each index is the variant_flags expected for that name. Mono is 1 and SC is
  // 2, so "Demo (Mono SC)" stands at 3, and index 0 is the main DLL.
  const char* const names[4] = {"Demo", "Demo (Mono)", "Demo (SC)", "Demo (Mono SC)"};
  std::vector<std::string> paths;
  for (const char* name : names) paths.push_back(folder + "\\" + name + ".dll");

  std::vector<std::string> json{"--json"};
  json.insert(json.end(), paths.begin(), paths.end());
  const ProcessResult r = Probe(json);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> lines = r.Lines("{");
  // One JSON object per DLL, in the order of the arguments. The loop indexes `lines` by flags, so
  // a wrong count has to end the test here.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  for (unsigned flags = 0; flags < 4; ++flags) {
    SCOPED_TRACE(names[flags]);
    const std::string& line = lines[flags];
    EXPECT_NE(line.find(Field("result", "\"explained\"")), std::string::npos) << line;
    EXPECT_NE(line.find(Field("bundle", JsonText(paths[flags]))), std::string::npos) << line;
    // The main DLL is explained as well: it is no shim, and its main_bundle is its own path.
    EXPECT_NE(line.find(Field("shim", flags == 0 ? "false" : "true")), std::string::npos) << line;
    EXPECT_NE(line.find(Field("variant_flags", std::to_string(flags))), std::string::npos) << line;
    EXPECT_NE(line.find(Field("main_bundle", JsonText(paths[0]))), std::string::npos) << line;
    EXPECT_NE(line.find(Field("main_bundle_exists", "true")), std::string::npos) << line;
    EXPECT_NE(line.find(Field("main_exports_QVPluginMain", "true")), std::string::npos) << line;
    EXPECT_NE(line.find(Field("warnings", "[]")), std::string::npos) << line;
  }

  // The same paths without --json. The comparison is exact, padding included: a column is as wide
  // as its longest cell plus two spaces, so a longer name or tag moves all columns after it.
  const ProcessResult table = Probe(paths);
  EXPECT_TRUE(table.exited && table.status == 0) << table.out << table.err;
  EXPECT_EQ(Unix(table.out),
            "BUNDLE              FLAGS      MAIN      QVPluginMain  RESULT\n"
            "Demo.dll            0          itself    yes           explained\n"
            "Demo (Mono).dll     1 Mono     Demo.dll  yes           explained\n"
            "Demo (SC).dll       2 SC       Demo.dll  yes           explained\n"
            "Demo (Mono SC).dll  3 Mono SC  Demo.dll  yes           explained\n");
  EXPECT_EQ(table.err, "");
}

// One arranged folder and what the probe must say of it. Explains checks the same facts twice, in
// the JSON line and in the table, so a row carries both spellings of some of them.
struct ExplainCase {
  // Becomes part of the test's name through ExplainName, so it must be unique in the table and
  // hold only letters and digits.
  const char* label;
  // Lays out the case in `scene` and returns the path of the DLL to explain.
  std::function<std::string(const Scene&)> arrange;
  const char* bundle;  // the shim's own name, as the table shows it
  unsigned flags;
  // A file name, or "itself" where the DLL resolves to its own path. " (missing)" or " (a shim)"
  // follows the name where that applies.
  const char* main;    // the table's MAIN cell
  const char* mainRelative;  // the main DLL's path in the scene
  const char* exists;        // main_bundle_exists
  // "null" where the file gives no answer. The table's cell then tells the two reasons apart: "-"
  // for a main DLL that is missing, "?" for one that cannot be read as a DLL.
  const char* exports;       // main_exports_QVPluginMain
  const char* entryCell;     // the table's QVPluginMain cell
  std::vector<std::string> warnings;  // a part of each warning, in order
  // Where the files show that the shim finds no main DLL: status 6 and a part
  // of the sentence, as where the probe loads; else 0 and "".
  int status;
  // May hold "<main>" once, which the test replaces with the main DLL's full path, known only when
  // the scene exists.
  const char* error;
};

// The lambdas run inside the tests, not when this table is built, so each case works on a scene of
// its own and may cut or stretch its copies.
const ExplainCase kCases[] = {
    {"MainDllMissing", [](const Scene& s) { return s.Shim("Mono"); }, "Fixture (Mono).dll", 1,
     "Fixture.dll (missing)", "Fixture.dll", "false", "null", "-", {}, 6,
     "Its VST 2 entry returned null: the shim found no main plug-in, because the main bundle <main> does not exist "
     "(it must stand beside the shim, named without the tag)."},
    {"MainWithoutQVPluginMain",
     [](const Scene& s) {
       s.Copy(kPlugins + "\\NoEntry.dll", "", "NoEntry");
       return s.Copy(BuiltShim("SC", "NoEntry"), "", "NoEntry (SC)");
     },
     "NoEntry (SC).dll", 2, "NoEntry.dll", "NoEntry.dll", "true", "false", "no", {}, 6,
     "the main bundle's executable <main> does not export QVPluginMain."},
    // The shim takes only a main DLL's own QVPluginMain, not one forwarded
    // to another DLL.
    {"MainWhoseQVPluginMainIsForwarded",
     [](const Scene& s) {
       // Fixture.dll, the target of the forward, is put in place too, so the refusal comes from
       // the forward itself and not from a target that is absent.
       s.Main();
       s.Copy(kPlugins + "\\Forwarding.dll", "", "Forwarding");
       // A shim built for another product serves here: the main DLL is looked for by the shim's
       // file name, so this name leads to Forwarding.dll.
       return s.Copy(BuiltShim("Mono"), "", "Forwarding (Mono)");
     },
     "Forwarding (Mono).dll", 1, "Forwarding.dll", "Forwarding.dll", "true", "false", "no", {}, 6,
     "the main bundle's executable <main> does not export QVPluginMain."},
    {"DamagedMainDll",
     [](const Scene& s) {
       const std::string main = s.Main();
       // The file still exists but is no longer a readable DLL, hence exists "true" with exports
       // "null".
       std::filesystem::resize_file(std::filesystem::u8path(main), 1024);
       return s.Shim("Mono");
     },
     "Fixture (Mono).dll", 1, "Fixture.dll", "Fixture.dll", "true", "null", "?", {}, 6,
     "the main bundle's executable <main> is not a Windows DLL (PE) of this machine."},
    // Gigabytes after the image (data built into the DLL), more than a
    // 32-bit probe could map at once: only the ranges the headers name are
    // read.
    {"MainDllOfGigabytes",
     [](const Scene& s) {
       const std::string main = s.Main();
       // 6 << 30 is 6442450944 bytes, which overflows a 32-bit int, so the shift is done in
       // uintmax_t. The headers and exports at the front stay as they were, so the main DLL must
       // still be explained as usable.
       std::filesystem::resize_file(std::filesystem::u8path(main), std::uintmax_t{6} << 30);
       return s.Shim("Mono");
     },
     "Fixture (Mono).dll", 1, "Fixture.dll", "Fixture.dll", "true", "true", "yes", {}, 0, ""},
    {"NoTagIsItsOwnMain", [](const Scene& s) { return s.Shim("Mono", "", "Plug"); }, "Plug.dll", 0, "itself",
     "Plug.dll", "true", "true", "yes", {}, 6,
     "because its file name has no variant tag such as \" (Mono)\", so it resolves to its own bundle"},
    {"TagNamingNoVariantWarns",
     [](const Scene& s) {
       s.Main();
       // An unknown tag is still taken off the name, so Fixture.dll is found and the status stays
       // 0. Only the flags fall to 0.
       return s.Shim("Stereo");
     },
     "Fixture (Stereo).dll", 0, "Fixture.dll", "Fixture.dll", "true", "true", "yes",
     {"The tag '(Stereo)' names no variant the main plug-in knows: it gets flags 0"}, 0, ""},
    {"TextAfterTheTagWarns",
     [](const Scene& s) {
       s.Main();
       // The tag goes together with the spaces on both sides of it, which joins "Fixture" and
       // "copy" to "Fixturecopy". The Fixture.dll laid out beside it is therefore not found,
       // though the flags are still read as 1.
       return s.Shim("Mono", "", "Fixture (Mono) copy");
     },
     "Fixture (Mono) copy.dll", 1, "Fixturecopy.dll (missing)", "Fixturecopy.dll", "false", "null", "-",
     {"Its file name has text after the tag, so the shim looks for the main bundle \"Fixturecopy.dll\": the file was "
      "probably renamed (a shim's file is named \"<product> (<tag>).dll\", beside \"<product>.dll\")"},
     6, "because the main bundle <main> does not exist"},
    {"TagInAParentFolderWarns",
     [](const Scene& s) {
       s.Main("Plug-Ins");
       // The file name has no tag, so the one in the folder's name is taken: "Plug-Ins
       // (old)\Fixture.dll" resolves to "Plug-Ins\Fixture.dll". Both warnings must come, in this
       // order.
       return s.Shim("Mono", "Plug-Ins (old)", "Fixture");
     },
     "Fixture.dll", 0, "Fixture.dll", "Plug-Ins\\Fixture.dll", "true", "true", "yes",
     {"The tag '(old)' names no variant", "is not in its own file name but in a parent folder's"}, 0, ""},
    // A copy that the file manager numbered resolves to the shim it copies.
    {"NumberedCopyOfAShim",
     [](const Scene& s) {
       s.Main();
       s.Shim("Mono");
       // Only the last tag, "(2)", is taken off, which leaves "Fixture (Mono).dll". That file
       // exists and exports QVPluginMain, yet the status is 6 because it is a shim itself.
       return s.Shim("Mono", "", "Fixture (Mono) (2)");
     },
     "Fixture (Mono) (2).dll", 0, "Fixture (Mono).dll (a shim)", "Fixture (Mono).dll", "true", "true", "yes", {}, 6,
     "because the bundle it resolves to, <main>, is itself a variant shim, whose QVPluginMain makes nothing. This "
     "file is probably a copy that a file manager numbered: rename it \"Fixture (<variant>).dll\" (Mono, SC or Mono "
     "SC), beside \"Fixture.dll\", or remove it."},
    {"NonAsciiFolder",
     [](const Scene& s) {
       // The u8 prefix fixes these bytes as UTF-8 whatever character set the compiler uses.
       // Passing such literals as plain char text works up to C++17; in C++20 their type is
       // char8_t.
       s.Main(u8"Plug-Ins ü 音楽 カナ 🎛");
       return s.Shim("Mono SC", u8"Plug-Ins ü 音楽 カナ 🎛");
     },
     "Fixture (Mono SC).dll", 3, "Fixture.dll", u8"Plug-Ins ü 音楽 カナ 🎛\\Fixture.dll", "true", "true", "yes", {}, 0,
     ""},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const ExplainCase& c, std::ostream* os) { *os << c.label; }

class Explains : public testing::TestWithParam<ExplainCase> {};

TEST_P(Explains, WhatTheShimWillFind) {
  const ExplainCase& c = GetParam();
  const Scene scene;
  const std::string shim = c.arrange(scene);
  const std::string main = scene.At(c.mainRelative);

  std::string error = c.error;
  if (const std::size_t at = error.find("<main>"); at != std::string::npos) error.replace(at, 6, main);
  const char* result = c.status == 0 ? "explained" : "entry returned null";

  const ProcessResult json = Probe({"--json", shim});
  ASSERT_TRUE(json.exited) << json.err;
  EXPECT_EQ(json.status, c.status) << json.out << json.err;
  const std::string line = json.Line("{");
  EXPECT_NE(line.find(Field("result", JsonText(result))), std::string::npos) << line;
  if (c.status == 0) {
    EXPECT_NE(line.find(Field("error", "null")), std::string::npos) << line;
  } else {
    // Escaped, because the sentence may hold a path whose backslashes are doubled in JSON, and
    // without quotes, because it is only a part of the message.
    EXPECT_NE(line.find(Escaped(error)), std::string::npos) << error << "\n" << line;
  }
  EXPECT_NE(line.find(Field("bundle", JsonText(shim))), std::string::npos) << line;
  EXPECT_NE(line.find(Field("shim", "true")), std::string::npos) << line;
  EXPECT_NE(line.find(Field("variant_flags", std::to_string(c.flags))), std::string::npos) << line;
  EXPECT_NE(line.find(Field("main_bundle", JsonText(main))), std::string::npos) << line;
  EXPECT_NE(line.find(Field("main_bundle_exists", c.exists)), std::string::npos) << line;
  EXPECT_NE(line.find(Field("main_exports_QVPluginMain", c.exports)), std::string::npos) << line;
  // Each search starts where the last warning was found, so the warnings must come in the table's
  // order, and text before the array does not count. After a miss `at` is npos, and the searches
  // that follow miss too.
  std::size_t at = line.find(Field("warnings", "["));
  ASSERT_NE(at, std::string::npos) << line;
  for (const std::string& warning : c.warnings) {
    at = line.find(Escaped(warning), at);
    EXPECT_NE(at, std::string::npos) << warning << "\n" << line;
  }
  if (c.warnings.empty()) {
    EXPECT_NE(line.find(Field("warnings", "[]")), std::string::npos) << line;
  }

  const ProcessResult table = Probe({shim});
  EXPECT_TRUE(table.exited && table.status == c.status) << table.out << table.err;
  const std::string row = table.Line(c.bundle);
  // The two spaces show that the cell ends there, so a longer name that merely begins alike does
  // not pass.
  EXPECT_EQ(row.substr(0, std::string(c.bundle).size() + 2), std::string(c.bundle) + "  ") << table.out;
  std::vector<std::string> cells;
  // Cells are split at two or more spaces, since single ones occur inside them: "1 Mono
  // Fixture.dll (missing)  -" gives "1 Mono", "Fixture.dll (missing)" and "-". The last cell has
  // no gap after it and runs to the end of the row.
  for (std::size_t i = 0; i < row.size();) {
    const std::size_t gap = row.find("  ", i);
    cells.push_back(row.substr(i, gap - i));
    if (gap == std::string::npos) break;
    i = row.find_first_not_of(' ', gap);
  }
  ASSERT_EQ(cells.size(), 5u) << row;
  // The cell may go on with the variant's name: "3 Mono SC" is cut to "3", while a plain "0" has
  // no space and is kept whole.
  EXPECT_EQ(cells[1].substr(0, cells[1].find(' ')), std::to_string(c.flags));
  EXPECT_EQ(cells[2], c.main);
  EXPECT_EQ(cells[3], c.entryCell);
  EXPECT_EQ(cells[4], result);
  // The sentence first, then one line per warning.
  const std::vector<std::string> errors = ErrorLines(table, shim + ": ");
  // An exact count, so a warning that the case does not list fails here. TextAfterTheTagWarns, for
  // one, needs 1 + 1 = 2 lines. It also guards errors[0] below.
  ASSERT_EQ(errors.size(), (c.status == 0 ? 0 : 1) + c.warnings.size()) << table.err;
  if (c.status != 0) {
    EXPECT_NE(errors[0].find(error), std::string::npos) << error << "\n" << errors[0];
  }
}

std::string ExplainName(const testing::TestParamInfo<ExplainCase>& param) { return param.param.label; }
INSTANTIATE_TEST_SUITE_P(Cases, Explains, testing::ValuesIn(kCases), ExplainName);

// Cut-off and corrupted copies of a shim: the probe reads each only within
// the file and calls it no plug-in.
struct DamageCase {
  const char* label;
  std::function<void(std::string& bytes)> damage;
};

// Writes the lowest byte first, as PE files store numbers: 0xFFFFFFF0 becomes F0 FF FF FF. Nothing
// is checked, so at + 4 must not exceed the size.
void PutU32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The DOS header keeps the offset of the PE header in four bytes at 0x3C. Cutting to 0x3E leaves
// half of that field, 0xFFFFFFF0 points far past the end, and 0 points back at the file's own
// start, where no PE signature stands.
const DamageCase kDamage[] = {
    {"OnlyTheMagic", [](std::string& b) { b.resize(2); }},
    {"CutInTheDosHeader", [](std::string& b) { b.resize(0x3E); }},
    {"CutInTheHeaders", [](std::string& b) { b.resize(0x100); }},
    {"CutAfterTheHeaders", [](std::string& b) { b.resize(0x400); }},
    {"PeHeaderBeyondTheFile", [](std::string& b) { PutU32(b, 0x3C, 0xFFFFFFF0u); }},
    {"NoPeSignature", [](std::string& b) { PutU32(b, 0x3C, 0); }},
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }

class Damaged : public testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, IsNoPlugin) {
  const Scene scene;
  const std::string shim = scene.Shim("Mono");
  std::string bytes = ReadBytes(shim);
  // Every cut in kDamage must shorten the file: on a smaller one, resize would append zeros
  // instead, and PutU32 could write out of range.
  ASSERT_GT(bytes.size(), 0x400u);
  GetParam().damage(bytes);
  // Overwrites the copy in the scene, so the built shim stays whole for the other tests.
  WriteBytes(shim, bytes);
  const ProcessResult r = Probe({"--json", shim});
  ASSERT_TRUE(r.exited) << r.err;
  // Status 3 means no plug-in at all, unlike 6, where a good shim finds no usable main DLL.
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_NE(r.Line("{").find(Field("result", "\"not a plug-in\"")), std::string::npos) << r.out;
}

std::string DamageName(const testing::TestParamInfo<DamageCase>& param) { return param.param.label; }
INSTANTIATE_TEST_SUITE_P(Cases, Damaged, testing::ValuesIn(kDamage), DamageName);

// The help says what the explanation alone cannot know.
TEST(Probe, HelpSaysThatItOnlyExplains) {
  const ProcessResult r = Probe({"--help"});
  EXPECT_TRUE(r.exited && r.status == 0) << r.err;
  // One of the parts below spans a line break, so the line ends must be "\n" first, and wrapping
  // the help text anew can break the match.
  const std::string help = Unix(r.out);
  for (const char* part : {"On this system the probe explains only: it loads no plug-in",
                           "Where the files show that a shim will find no main\nplug-in, the status is 6",
                           "so variants are not checked as a set"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << r.out;
  }
}

// A folder stands for the DLLs in it, one level down; one without a DLL is
// no plug-in. Rows that would read alike show their folders.
TEST(Probe, AFolderStandsForTheDllsInIt) {
  const Scene scene;
  // Both folders get the same two file names, which is what makes the table show the folder before
  // each name.
  for (const char* folder : {"A", "B"}) {
    scene.Main(folder);
    scene.Shim("Mono", folder);
  }
  // This shim lies a level too deep and the text file is no DLL. Neither may appear in the exact
  // table below.
  scene.Shim("SC", "A\\deeper");
  std::ofstream(scene.Native("A\\notes.txt")) << "not a plug-in";
  std::filesystem::create_directories(scene.Native("Empty.vst"));

  const ProcessResult r = Probe({scene.At("A"), scene.At("B")});
  EXPECT_TRUE(r.exited && r.status == 0) << r.out << r.err;
  EXPECT_EQ(Unix(r.out),
            "BUNDLE                FLAGS   MAIN         QVPluginMain  RESULT\n"
            "A\\Fixture (Mono).dll  1 Mono  Fixture.dll  yes           explained\n"
            "A\\Fixture.dll         0       itself       yes           explained\n"
            "B\\Fixture (Mono).dll  1 Mono  Fixture.dll  yes           explained\n"
            "B\\Fixture.dll         0       itself       yes           explained\n");
  EXPECT_EQ(r.err, "");

  // No DLL inside gives status 3, as for a damaged file, but with a sentence that speaks of the
  // folder.
  const ProcessResult empty = Probe({scene.At("Empty.vst")});
  EXPECT_TRUE(empty.exited && empty.status == 3) << empty.out << empty.err;
  EXPECT_NE(empty.err.find("It is a folder, not a plug-in: on Windows a VST 2 plug-in"), std::string::npos)
      << empty.err;
}

}  // namespace
