// variant-shim-probe on Windows, which loads each DLL in a child process as
// it does elsewhere: the demo's four DLLs, with the same columns as the
// Linux probe; from a table the cases where a shim finds no main DLL or is
// named not as meant, each arranged in a scratch folder of copies of the
// built fixtures; damaged DLLs, which the loader refuses; and DLLs that
// crash or hang, each costing its own row.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/fixtures_windows.h"

using namespace variant_shim::test;

namespace {

ProcessResult Probe(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{WindowsPath(PROBE)};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProcess(command);
}

// `text` inside a JSON string as the probe writes it: UTF-8 kept, '\' and
// '"' escaped.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}
std::string JsonText(const std::string& text) { return "\"" + Escaped(text) + "\""; }

// The output with Windows' line ends, "\r\n", as "\n".
std::string Unix(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// Every line of the error stream that starts with `prefix`.
std::vector<std::string> ErrorLines(const ProcessResult& r, const std::string& prefix) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  const std::string err = Unix(r.err);
  while (begin < err.size()) {
    const std::size_t end = std::min(err.find('\n', begin), err.size());
    if (err.compare(begin, prefix.size(), prefix) == 0) lines.push_back(err.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

std::string Field(const std::string& name, const std::string& value) { return "\"" + name + "\":" + value; }

// The table's cells of a row: columns are two spaces or more apart, and no
// cell holds two spaces.
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < row.size();) {
    const std::size_t gap = row.find("  ", i);
    cells.push_back(row.substr(i, gap - i));
    if (gap == std::string::npos) break;
    i = row.find_first_not_of(' ', gap);
  }
  return cells;
}

const std::vector<std::string> kHeader = {"BUNDLE", "FLAGS", "MAIN", "QVPluginMain", "NAME",  "VENDOR",       "PRODUCT",
                                          "ID",     "IN",    "OUT",  "PARAMS",       "PROGS", "EFFECT FLAGS", "RESULT"};

TEST(Probe, LoadsTheDemosFourDllsAsTheLinuxProbeLoadsTheLinuxDemo) {
  const std::string folder = WindowsPath(DEMO_VST_DIR);
  const char* const names[4] = {"Demo", "Demo (Mono)", "Demo (SC)", "Demo (Mono SC)"};
  std::vector<std::string> paths;
  for (const char* name : names) paths.push_back(folder + "\\" + name + ".dll");

  std::vector<std::string> json{"--json"};
  json.insert(json.end(), paths.begin(), paths.end());
  const ProcessResult r = Probe(json);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> lines = r.Lines("{");
  ASSERT_EQ(lines.size(), 4u) << r.out;
  for (unsigned flags = 0; flags < 4; ++flags) {
    SCOPED_TRACE(names[flags]);
    const std::string& line = lines[flags];
    EXPECT_NE(line.find(Field("result", "\"loaded\"")), std::string::npos) << line;
    EXPECT_NE(line.find(Field("bundle", JsonText(paths[flags]))), std::string::npos) << line;
    EXPECT_NE(line.find(Field("shim", flags == 0 ? "false" : "true")), std::string::npos) << line;
    EXPECT_NE(line.find(Field("variant_flags", std::to_string(flags))), std::string::npos) << line;
    EXPECT_NE(line.find(Field("main_bundle", JsonText(paths[0]))), std::string::npos) << line;
    EXPECT_NE(line.find(Field("main_bundle_exists", "true")), std::string::npos) << line;
    EXPECT_NE(line.find(Field("main_exports_QVPluginMain", "true")), std::string::npos) << line;
    EXPECT_NE(line.find(Field("warnings", "[]")), std::string::npos) << line;
    EXPECT_NE(line.find(Field("entry", "\"VSTPluginMain\"")), std::string::npos) << line;
    EXPECT_NE(line.find(Field("name", JsonText(names[flags]))), std::string::npos) << line;
    EXPECT_NE(line.find(Field("unique_id_text", "\"QDm" + std::to_string(flags) + "\"")), std::string::npos) << line;
  }

  // The Linux probe's table of the Linux demo, with the DLLs' names.
  const ProcessResult table = Probe(paths);
  EXPECT_TRUE(table.exited && table.status == 0) << table.out << table.err;
  const std::vector<std::vector<std::string>> expected = {
      kHeader,
      {"Demo.dll", "0", "itself", "yes", "Demo", "Variant Shim Project", "Demo", "QDm0", "2", "2", "1", "1", "0x10",
       "loaded"},
      {"Demo (Mono).dll", "1 Mono", "Demo.dll", "yes", "Demo (Mono)", "Variant Shim Project", "Demo", "QDm1", "1", "1",
       "1", "1", "0x10", "loaded"},
      {"Demo (SC).dll", "2 SC", "Demo.dll", "yes", "Demo (SC)", "Variant Shim Project", "Demo", "QDm2", "4", "2", "2",
       "1", "0x10", "loaded"},
      {"Demo (Mono SC).dll", "3 Mono SC", "Demo.dll", "yes", "Demo (Mono SC)", "Variant Shim Project", "Demo", "QDm3",
       "2", "1", "2", "1", "0x10", "loaded"},
  };
  const std::string out = Unix(table.out);
  std::vector<std::vector<std::string>> rows;
  for (std::size_t begin = 0; begin < out.size();) {
    const std::size_t end = out.find('\n', begin);
    rows.push_back(Cells(out.substr(begin, end - begin)));
    begin = end == std::string::npos ? out.size() : end + 1;
  }
  EXPECT_EQ(rows, expected) << table.out;
  EXPECT_EQ(table.err, "");
}

// A crash and a hang cost their own rows, with the sentences of the Linux
// probe, and nothing of a crash handler reaches the output; the paths after
// them are still loaded, and the exit status is that of the first failure.
TEST(Probe, ACrashingOrHangingDllCostsOneRow) {
  const std::string crash = WindowsPath(CRASH_DLL);
  const std::string hang = WindowsPath(HANG_DLL);
  const std::string demo = WindowsPath(DEMO_VST_DIR) + "\\Demo (SC).dll";
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = Probe({"--timeout", "1", crash, hang, demo});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 8) << r.out << r.err;
  EXPECT_LT(took, std::chrono::seconds(20));
  const std::string out = Unix(r.out);
  std::vector<std::string> results;
  for (std::size_t begin = 0; begin < out.size();) {
    const std::size_t end = out.find('\n', begin);
    results.push_back(Cells(out.substr(begin, end - begin)).back());
    begin = end == std::string::npos ? out.size() : end + 1;
  }
  EXPECT_EQ(results, (std::vector<std::string>{"RESULT", "crashed", "crashed", "loaded"})) << r.out;
  EXPECT_EQ(Unix(r.err), crash +
                             ": The plug-in crashed (exception 0xc0000005, an access violation) while its VST 2 "
                             "entry ran.\n" +
                             hang + ": The plug-in did not finish within 1 s; it hung while its VST 2 entry ran.\n");
}

// The demo's main DLL as <folder>/Fixture.dll: a main whose QVPluginMain
// makes a real effect for every variant, as the load needs (the recording
// main hands back no effect record).
std::string Main(const Scene& s, const std::string& folder = "") {
  return s.Copy(WindowsPath(DEMO_VST_DIR) + "\\Demo.dll", folder, "Fixture");
}

struct ExplainCase {
  const char* label;
  // Lays out the case in `scene` and returns the path of the DLL to explain.
  std::function<std::string(const Scene&)> arrange;
  const char* bundle;  // the shim's own name, as the table shows it
  unsigned flags;
  const char* main;                   // the table's MAIN cell
  const char* mainRelative;           // the main DLL's path in the scene
  const char* exists;                 // main_bundle_exists
  const char* exports;                // main_exports_QVPluginMain
  const char* entryCell;              // the table's QVPluginMain cell
  std::vector<std::string> warnings;  // a part of each warning, in order
  // Where the files show that the shim finds no main DLL: status 6 and a part
  // of the sentence, as where the probe loads; else 0 and "".
  int status;
  const char* error;
};

const ExplainCase kCases[] = {
    {"MainDllMissing",
     [](const Scene& s) { return s.Shim("Mono"); },
     "Fixture (Mono).dll",
     1,
     "Fixture.dll (missing)",
     "Fixture.dll",
     "false",
     "null",
     "-",
     {},
     6,
     "Its VST 2 entry returned null: the shim found no main plug-in, because the main bundle <main> does not exist "
     "(it must stand beside the shim, named without the tag)."},
    {"MainWithoutQVPluginMain",
     [](const Scene& s) {
       s.Copy(kPlugins + "\\NoEntry.dll", "", "NoEntry");
       return s.Copy(BuiltShim("SC", "NoEntry"), "", "NoEntry (SC)");
     },
     "NoEntry (SC).dll",
     2,
     "NoEntry.dll",
     "NoEntry.dll",
     "true",
     "false",
     "no",
     {},
     6,
     "the main bundle's executable <main> does not export QVPluginMain."},
    // The shim takes only a main DLL's own QVPluginMain, not one forwarded
    // to another DLL.
    {"MainWhoseQVPluginMainIsForwarded",
     [](const Scene& s) {
       Main(s);
       s.Copy(kPlugins + "\\Forwarding.dll", "", "Forwarding");
       return s.Copy(BuiltShim("Mono"), "", "Forwarding (Mono)");
     },
     "Forwarding (Mono).dll",
     1,
     "Forwarding.dll",
     "Forwarding.dll",
     "true",
     "false",
     "no",
     {},
     6,
     "the main bundle's executable <main> does not export QVPluginMain."},
    {"DamagedMainDll",
     [](const Scene& s) {
       const std::string main = Main(s);
       std::filesystem::resize_file(std::filesystem::u8path(main), 1024);
       return s.Shim("Mono");
     },
     "Fixture (Mono).dll",
     1,
     "Fixture.dll",
     "Fixture.dll",
     "true",
     "null",
     "?",
     {},
     6,
     "the main bundle's executable <main> is not a Windows DLL (PE) of this machine."},
    // Gigabytes after the image (data built into the DLL), more than a
    // 32-bit probe could map at once: only the ranges the headers name are
    // read.
    {"MainDllOfGigabytes",
     [](const Scene& s) {
       const std::string main = Main(s);
       std::filesystem::resize_file(std::filesystem::u8path(main), std::uintmax_t{6} << 30);
       return s.Shim("Mono");
     },
     "Fixture (Mono).dll",
     1,
     "Fixture.dll",
     "Fixture.dll",
     "true",
     "true",
     "yes",
     {},
     0,
     ""},
    {"NoTagIsItsOwnMain",
     [](const Scene& s) { return s.Shim("Mono", "", "Plug"); },
     "Plug.dll",
     0,
     "itself",
     "Plug.dll",
     "true",
     "true",
     "yes",
     {},
     6,
     "because its file name has no variant tag such as \" (Mono)\", so it resolves to its own bundle"},
    {"TagNamingNoVariantWarns",
     [](const Scene& s) {
       Main(s);
       return s.Shim("Stereo");
     },
     "Fixture (Stereo).dll",
     0,
     "Fixture.dll",
     "Fixture.dll",
     "true",
     "true",
     "yes",
     {"The tag '(Stereo)' names no variant the main plug-in knows: it gets flags 0"},
     0,
     ""},
    {"TextAfterTheTagWarns",
     [](const Scene& s) {
       Main(s);
       return s.Shim("Mono", "", "Fixture (Mono) copy");
     },
     "Fixture (Mono) copy.dll",
     1,
     "Fixturecopy.dll (missing)",
     "Fixturecopy.dll",
     "false",
     "null",
     "-",
     {"Its file name has text after the tag, so the shim looks for the main bundle \"Fixturecopy.dll\": the file was "
      "probably renamed (a shim's file is named \"<product> (<tag>).dll\", beside \"<product>.dll\")"},
     6,
     "because the main bundle <main> does not exist"},
    {"TagInAParentFolderWarns",
     [](const Scene& s) {
       Main(s, "Plug-Ins");
       return s.Shim("Mono", "Plug-Ins (old)", "Fixture");
     },
     "Fixture.dll",
     0,
     "Fixture.dll",
     "Plug-Ins\\Fixture.dll",
     "true",
     "true",
     "yes",
     {"The tag '(old)' names no variant", "is not in its own file name but in a parent folder's"},
     0,
     ""},
    // A copy that the file manager numbered resolves to the shim it copies.
    {"NumberedCopyOfAShim",
     [](const Scene& s) {
       Main(s);
       s.Shim("Mono");
       return s.Shim("Mono", "", "Fixture (Mono) (2)");
     },
     "Fixture (Mono) (2).dll",
     0,
     "Fixture (Mono).dll (a shim)",
     "Fixture (Mono).dll",
     "true",
     "true",
     "yes",
     {},
     6,
     "because the bundle it resolves to, <main>, is itself a variant shim, whose QVPluginMain makes nothing. This "
     "file is probably a copy that a file manager numbered: rename it \"Fixture (<variant>).dll\" (Mono, SC or Mono "
     "SC), beside \"Fixture.dll\", or remove it."},
    {"NonAsciiFolder",
     [](const Scene& s) {
       Main(s, u8"Plug-Ins ü 音楽 カナ 🎛");
       return s.Shim("Mono SC", u8"Plug-Ins ü 音楽 カナ 🎛");
     },
     "Fixture (Mono SC).dll",
     3,
     "Fixture.dll",
     u8"Plug-Ins ü 音楽 カナ 🎛\\Fixture.dll",
     "true",
     "true",
     "yes",
     {},
     0,
     ""},
};

void PrintTo(const ExplainCase& c, std::ostream* os) { *os << c.label; }

class Explains : public testing::TestWithParam<ExplainCase> {};

TEST_P(Explains, WhatTheShimWillFind) {
  const ExplainCase& c = GetParam();
  const Scene scene;
  const std::string shim = c.arrange(scene);
  const std::string main = scene.At(c.mainRelative);

  std::string error = c.error;
  if (const std::size_t at = error.find("<main>"); at != std::string::npos) error.replace(at, 6, main);
  const char* result = c.status == 0 ? "loaded" : "entry returned null";

  const ProcessResult json = Probe({"--json", shim});
  ASSERT_TRUE(json.exited) << json.err;
  EXPECT_EQ(json.status, c.status) << json.out << json.err;
  const std::string line = json.Line("{");
  EXPECT_NE(line.find(Field("result", JsonText(result))), std::string::npos) << line;
  if (c.status == 0) {
    EXPECT_NE(line.find(Field("error", "null")), std::string::npos) << line;
  } else {
    EXPECT_NE(line.find(Escaped(error)), std::string::npos) << error << "\n" << line;
  }
  EXPECT_NE(line.find(Field("bundle", JsonText(shim))), std::string::npos) << line;
  EXPECT_NE(line.find(Field("shim", "true")), std::string::npos) << line;
  EXPECT_NE(line.find(Field("variant_flags", std::to_string(c.flags))), std::string::npos) << line;
  EXPECT_NE(line.find(Field("main_bundle", JsonText(main))), std::string::npos) << line;
  EXPECT_NE(line.find(Field("main_bundle_exists", c.exists)), std::string::npos) << line;
  EXPECT_NE(line.find(Field("main_exports_QVPluginMain", c.exports)), std::string::npos) << line;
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
  EXPECT_EQ(row.substr(0, std::string(c.bundle).size() + 2), std::string(c.bundle) + "  ") << table.out;
  const std::vector<std::string> cells = Cells(row);
  ASSERT_EQ(cells.size(), kHeader.size()) << row;
  EXPECT_EQ(cells[1].substr(0, cells[1].find(' ')), std::to_string(c.flags));
  EXPECT_EQ(cells[2], c.main);
  EXPECT_EQ(cells[3], c.entryCell);
  EXPECT_EQ(cells.back(), result);
  // The sentence first, then one line per warning.
  const std::vector<std::string> errors = ErrorLines(table, shim + ": ");
  ASSERT_EQ(errors.size(), (c.status == 0 ? 0 : 1) + c.warnings.size()) << table.err;
  if (c.status != 0) {
    EXPECT_NE(errors[0].find(error), std::string::npos) << error << "\n" << errors[0];
  }
}

std::string ExplainName(const testing::TestParamInfo<ExplainCase>& param) { return param.param.label; }
INSTANTIATE_TEST_SUITE_P(Cases, Explains, testing::ValuesIn(kCases), ExplainName);

// Cut-off and corrupted copies of a shim: the probe reads each only within
// the file, and the loader refuses it, as glibc's refuses a damaged ELF file.
struct DamageCase {
  const char* label;
  std::function<void(std::string& bytes)> damage;
};

void PutU32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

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

TEST_P(Damaged, TheLoaderRefuses) {
  const Scene scene;
  const std::string shim = scene.Shim("Mono");
  std::string bytes = ReadBytes(shim);
  ASSERT_GT(bytes.size(), 0x400u);
  GetParam().damage(bytes);
  WriteBytes(shim, bytes);
  const ProcessResult r = Probe({"--json", shim});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_NE(r.Line("{").find(Field("result", "\"cannot load\"")), std::string::npos) << r.out;
  EXPECT_NE(r.Line("{").find("\"error\":\"The binary cannot be loaded: "), std::string::npos) << r.out;
}

std::string DamageName(const testing::TestParamInfo<DamageCase>& param) { return param.param.label; }
INSTANTIATE_TEST_SUITE_P(Cases, Damaged, testing::ValuesIn(kDamage), DamageName);

// The help is the same as on every system: the probe loads, in a child.
TEST(Probe, HelpSaysThatItLoadsInAChildProcess) {
  const ProcessResult r = Probe({"--help"});
  EXPECT_TRUE(r.exited && r.status == 0) << r.err;
  const std::string help = Unix(r.out);
  EXPECT_NE(help.find("loaded as a host loads it (in a child process"), std::string::npos) << r.out;
  EXPECT_EQ(help.find("explains only"), std::string::npos) << r.out;
}

// A folder stands for the DLLs in it, one level down; one without a DLL is
// no plug-in. Rows that would read alike show their folders.
TEST(Probe, AFolderStandsForTheDllsInIt) {
  const Scene scene;
  for (const char* folder : {"A", "B"}) {
    Main(scene, folder);
    scene.Shim("Mono", folder);
  }
  scene.Shim("SC", "A\\deeper");
  std::ofstream(scene.Native("A\\notes.txt")) << "not a plug-in";
  std::filesystem::create_directories(scene.Native("Empty.vst"));

  const ProcessResult r = Probe({scene.At("A"), scene.At("B")});
  EXPECT_TRUE(r.exited && r.status == 0) << r.out << r.err;
  // Each folder's two rows are one product's two variants, which collide
  // in nothing; the two folders are two products.
  EXPECT_EQ(
      Unix(r.out),
      "BUNDLE                FLAGS   MAIN         QVPluginMain  NAME         VENDOR                PRODUCT  ID    "
      "IN  OUT  PARAMS  PROGS  EFFECT FLAGS  RESULT\n"
      "A\\Fixture (Mono).dll  1 Mono  Fixture.dll  yes           Demo (Mono)  Variant Shim Project  Demo     QDm1  "
      "1   1    1       1      0x10          loaded\n"
      "A\\Fixture.dll         0       itself       yes           Demo         Variant Shim Project  Demo     QDm0  "
      "2   2    1       1      0x10          loaded\n"
      "B\\Fixture (Mono).dll  1 Mono  Fixture.dll  yes           Demo (Mono)  Variant Shim Project  Demo     QDm1  "
      "1   1    1       1      0x10          loaded\n"
      "B\\Fixture.dll         0       itself       yes           Demo         Variant Shim Project  Demo     QDm0  "
      "2   2    1       1      0x10          loaded\n");
  EXPECT_EQ(r.err, "");

  const ProcessResult empty = Probe({scene.At("Empty.vst")});
  EXPECT_TRUE(empty.exited && empty.status == 3) << empty.out << empty.err;
  EXPECT_NE(empty.err.find("It is a folder, not a plug-in: on Windows a VST 2 plug-in"), std::string::npos)
      << empty.err;
}

}  // namespace
