// variant-shim-probe as its users run it: one sentence and one exit status per
// kind of failure, each shown on a small fixture; the table and JSON lines for
// a product that loads; and a crashing plug-in that costs one row only.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "probe_test_paths.h"
#include "support/run_process.h"
#include "support/scratch.h"

using namespace variant_shim::test;

namespace {

namespace fs = std::filesystem;

ProcessResult Probe(std::vector<std::string> args) {
  args.insert(args.begin(), kProbe);
  return RunProcess(args);
}

// The raw value of "key" in one JSON line: a string's contents (escapes
// kept), or a number or literal; nothing where the key is absent.
std::optional<std::string> JsonField(const std::string& line, const std::string& key) {
  const std::string marker = "\"" + key + "\":";
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return std::nullopt;
  std::size_t begin = at + marker.size();
  if (line[begin] == '"') {
    ++begin;
    std::size_t end = begin;
    while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
    return line.substr(begin, end - begin);
  }
  return line.substr(begin, line.find_first_of(",}", begin) - begin);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find('\n', begin);
    lines.push_back(text.substr(begin, end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return lines;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A scratch folder per test.
class ProbeFixture : public ::testing::Test {
 protected:
  const Scratch scratch_;
  const fs::path dir_ = scratch_.Native();
};

struct FailureCase {
  const char* label;
  // Makes the fixture in the scratch folder and returns the path to probe.
  std::function<std::string(const fs::path& dir)> make;
  int status;
  const char* result;                // the table's RESULT word
  std::vector<std::string> message;  // parts of the sentence, in order
};

fs::path CopyBundle(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  return to;
}

const FailureCase kFailures[] = {
    {"NoSuchFile",
     [](const fs::path& d) { return (d / "Missing.vst").string(); },
     2,
     "no such file",
     {"There is no such file or folder."}},
    {"BundleWithoutExecutable",
     [](const fs::path& d) {
       WriteFile(d / "Hollow.vst/Contents/Info.plist",
                 "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                 "<string>Hollow</string></dict></plist>");
       return (d / "Hollow.vst").string();
     },
     2,
     "no such file",
     {"It is a bundle, but its executable ", "/Hollow.vst/Contents/", "/Hollow.so does not exist."}},
    {"TextFile",
     [](const fs::path& d) {
       WriteFile(d / "notes.txt", "Just some notes.\n");
       return (d / "notes.txt").string();
     },
     3,
     "not a plug-in",
     {"It is neither a bundle folder nor a plug-in binary (not an ELF shared object)."}},
    {"TextFileNamedSo",
     [](const fs::path& d) {
       WriteFile(d / "plugin.so", "#!/bin/sh\necho hello\n");
       return (d / "plugin.so").string();
     },
     3,
     "not a plug-in",
     {"It is neither a bundle folder nor a plug-in binary"}},
    {"FolderThatIsNoBundle",
     [](const fs::path& d) {
       fs::create_directories(d / "Plain.vst/Stuff");
       return (d / "Plain.vst").string();
     },
     3,
     "not a plug-in",
     {"It is a folder but not a bundle: it has neither Contents/Info.plist nor Contents/"}},
    // Another system's plug-ins: named, with the probe that loads them.
    {"WindowsDll",
     [](const fs::path& d) {
       WriteFile(d / "Plug.dll", std::string("MZ") + std::string(200, '\0'));
       return (d / "Plug.dll").string();
     },
     3,
     "not a plug-in",
     {"It is a Windows DLL (PE), which this system does not load (its plug-ins are an ELF shared object): probe it "
      "with the Windows probe, bin/variant-shim-probe.exe of the Windows package (from Linux, under Wine)."}},
    {"MachOBinary",
     [](const fs::path& d) {
       WriteFile(d / "Plug", std::string("\xcf\xfa\xed\xfe", 4) + std::string(200, '\0'));
       return (d / "Plug").string();
     },
     3,
     "not a plug-in",
     {"It is a Mach-O binary, a plug-in binary for macOS, which this system does not load",
      "probe it with the "
      "probe built on a Mac."}},
    {"MacBundle",
     [](const fs::path& d) {
       WriteFile(d / "Mac.vst/Contents/Info.plist",
                 "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                 "<string>Mac</string></dict></plist>");
       WriteFile(d / "Mac.vst/Contents/MacOS/Mac", std::string("\xca\xfe\xba\xbe", 4));
       return (d / "Mac.vst").string();
     },
     3,
     "not a plug-in",
     {"It is a bundle for macOS: its executable lies in Contents/MacOS/, where this system's hosts look in "
      "Contents/",
      "/; probe it with the probe built on a Mac."}},
    // A folder scan takes no .dll: a folder of them says what they are.
    {"FolderOfDlls",
     [](const fs::path& d) {
       WriteFile(d / "Windows/Plug.DLL", "MZ");
       return (d / "Windows").string();
     },
     3,
     "not a plug-in",
     {"It is a folder but not a bundle",
      "The .dll files in it are Windows plug-ins, which this system does not "
      "load: probe them with the Windows probe"}},
    {"GarbageSo",
     [](const fs::path& d) {
       WriteFile(d / "garbage.so", std::string("\x7f"
                                               "ELF",
                                               4) +
                                       std::string(60, '\x5a'));
       return (d / "garbage.so").string();
     },
     4,
     "cannot load",
     {"The binary cannot be loaded: ", "garbage.so"}},
    {"SoWithoutEntry",
     [](const fs::path&) { return std::string(kNoEntry); },
     5,
     "no VST 2 entry",
     {"The binary exports no VST 2 entry: neither VSTPluginMain nor main_macho."}},
    {"MainPluginWithoutVst2Entry",
     [](const fs::path&) { return std::string(kMonoOnlyMainBinary); },
     5,
     "no VST 2 entry",
     {"The binary exports no VST 2 entry: neither VSTPluginMain nor main_macho. It exports QVPluginMain only: hosts "
      "reach it through its variant shims."}},
    {"ShimWithoutMainBundle",
     [](const fs::path&) { return std::string(kOrphanShimBundle); },
     6,
     "entry returned null",
     {"Its VST 2 entry returned null: the shim found no main plug-in, because the main bundle ", "/Orphan.vst",
      " does not exist (it must stand beside the shim, named without the tag)."}},
    {"ShimWhoseMainLacksTheEntry",
     [](const fs::path&) { return std::string(kEntrylessShimBundle); },
     6,
     "entry returned null",
     {"the shim found no main plug-in, because the main bundle's executable ", kEntrylessMainBinary,
      " does not export QVPluginMain."}},
    {"ShimWhoseMainCannotBeLoaded",
     [](const fs::path&) { return std::string(kUnloadableShimBundle); },
     6,
     "entry returned null",
     {"the shim found no main plug-in, because the main bundle's executable cannot be loaded: ",
      "libprobe_fake_dependency.so: cannot open shared object file"}},
    {"ShimWhoseMainDeclinesTheVariant",
     [](const fs::path&) { return std::string(kMonoOnlyShimBinary); },
     6,
     "entry returned null",
     {"Its VST 2 entry returned null: the main plug-in's QVPluginMain returned null for variant flags 2 SC, so it "
      "does not make this variant."}},
    {"ShimWithoutTag",
     [](const fs::path& d) { return CopyBundle(kOrphanShimBundle, d / "Orphan.vst").string(); },
     6,
     "entry returned null",
     {"the shim found no main plug-in, because its folder name has no variant tag such as \" (Mono)\", so it "
      "resolves to its own bundle, whose QVPluginMain returns null."}},
    {"ShimWithForeignIdentifier",
     [](const fs::path& d) {
       const fs::path bundle = CopyBundle(kOrphanShimBundle, d / "Orphan (Mono).vst");
       std::string plist = ReadFile(bundle / "Contents/Info.plist");
       const std::string id = "org.variantshim.probetest.Orphan (Mono).Vst.1";
       plist.replace(plist.find(id), id.size(), "com.example.Renamed.Vst.1");
       WriteFile(bundle / "Contents/Info.plist", plist);
       return bundle.string();
     },
     6,
     "entry returned null",
     // The identifier does not decide: the bundle holding the shim's code is its own.
     {"the shim found no main plug-in, because the main bundle ", "Orphan.vst does not exist"}},
    {"ShimWithoutInfoPlist",
     [](const fs::path& d) {
       const fs::path bundle = CopyBundle(kOrphanShimBundle, d / "Orphan (Mono).vst");
       fs::remove(bundle / "Contents/Info.plist");
       return bundle.string();
     },
     6,
     "entry returned null",
     {"the shim found no main plug-in, because the main bundle ", "Orphan.vst does not exist"}},
    {"ShimBinaryOutsideABundle",
     [](const fs::path& d) {
       fs::copy(fs::path(kOrphanShimBundle) / "Contents" / fs::path(kMonoOnlyShimBinary).parent_path().filename() /
                    "Orphan (Mono).so",
                d / "loose.so");
       return (d / "loose.so").string();
     },
     6,
     "entry returned null",
     {"its binary is not inside a bundle (NAME.vst/Contents/", "), so it cannot find its own bundle."}},
    // A binary renamed inside its bundle: the bundle names another file as
    // its executable, so the shim takes it for none of its own.
    {"ShimBinaryRenamedInsideItsBundle",
     [](const fs::path& d) {
       const fs::path bundle = CopyBundle(kOrphanShimBundle, d / "Orphan (Mono).vst");
       const fs::path folder = bundle / "Contents" / fs::path(kMonoOnlyShimBinary).parent_path().filename();
       fs::rename(folder / "Orphan (Mono).so", folder / "Renamed.so");
       return (folder / "Renamed.so").string();
     },
     6,
     "entry returned null",
     {"the shim found no main plug-in, because its binary lies in the bundle ",
      "/Orphan (Mono).vst but is not the "
      "executable that the bundle's Info.plist names (Orphan (Mono).so), so the shim takes no bundle as its own"}},
    // A file manager's numbered copy resolves to the shim it copies, not to
    // the main plug-in.
    {"NumberedCopyOfAShim",
     [](const fs::path& d) {
       CopyBundle(kDemoBundles[0], d / "Demo.vst");
       CopyBundle(kDemoBundles[1], d / "Demo (Mono).vst");
       return CopyBundle(kDemoBundles[1], d / "Demo (Mono) (2).vst").string();
     },
     6,
     "entry returned null",
     {"the shim found no main plug-in, because the bundle it resolves to, ",
      "/Demo (Mono).vst, is itself a variant shim, whose QVPluginMain makes nothing. This folder is probably a copy "
      "that a file manager numbered: rename it \"Demo (<variant>).vst\" (Mono, SC or Mono SC), beside "
      "\"Demo.vst\", or remove it."}},
    // The Linux file layout: the same sentences, of files.
    {"FileShimWithoutItsMain",
     [](const fs::path& d) {
       fs::copy_file(kDemoFiles[1], d / "Demo (Mono).so");
       return (d / "Demo (Mono).so").string();
     },
     6,
     "entry returned null",
     {"the shim found no main plug-in, because the main bundle ",
      "/Demo.so does not exist (it must stand beside "
      "the shim, named without the tag)."}},
    {"FileShimWithoutATag",
     [](const fs::path& d) {
       fs::copy_file(kDemoFiles[0], d / "Demo.so");
       fs::copy_file(kDemoFiles[1], d / "Lonely.so");
       return (d / "Lonely.so").string();
     },
     6,
     "entry returned null",
     {"the shim found no main plug-in, because its file name has no variant tag such as \" (Mono)\""}},
    // A bundle-layout shim carries no identifier note: copied out of its
    // bundle beside a main file, it lies in no bundle.
    {"BundleShimBinaryAmongFiles",
     [](const fs::path& d) {
       fs::copy_file(kDemoFiles[0], d / "Demo.so");
       fs::copy_file(fs::path(kDemoBundles[1]) / "Contents" / fs::path(kMonoOnlyShimBinary).parent_path().filename() /
                         "Demo (Mono).so",
                     d / "Demo (Mono).so");
       return (d / "Demo (Mono).so").string();
     },
     6,
     "entry returned null",
     {"the shim found no main plug-in, because its binary is not inside a bundle"}},
    {"WrongMagic",
     [](const fs::path&) { return std::string(kWrongMagic); },
     7,
     "wrong magic",
     {"Its VST 2 entry returned a record whose magic is 0x4e6f7065, not 'VstP' (0x56737450): it is no VST 2 "
      "effect."}},
    {"CrashingEntry",
     [](const fs::path&) { return std::string(kCrash); },
     8,
     "crashed",
     {"The plug-in crashed (signal SEGV) while its VST 2 entry ran."}},
    // glibc's loader maps the segments its headers promise and faults on the
    // missing pages: the loader itself dies, which only a child survives,
    // and the probe cannot tell that from an initialiser's crash.
    {"TruncatedSo",
     [](const fs::path& d) {
       WriteFile(d / "truncated.so", ReadFile(kNoEntry).substr(0, 2000));
       return (d / "truncated.so").string();
     },
     8,
     "crashed",
     {"Loading the binary crashed (signal BUS), in the loader or in the binary's initialisers: the loader crashes so "
      "on a truncated or damaged file."}},
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class ProbeFailure : public ProbeFixture, public ::testing::WithParamInterface<FailureCase> {};

void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const std::string& part : parts) {
    const std::size_t found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << "\"" << part << "\" missing (in order) from:\n" << text;
    at = found + part.size();
  }
}

TEST_P(ProbeFailure, SaysWhyInOneSentenceWithItsOwnStatus) {
  const FailureCase& c = GetParam();
  const std::string path = c.make(dir_);

  const ProcessResult table = Probe({path});
  ASSERT_TRUE(table.exited) << "the probe itself died:\n" << table.err;
  EXPECT_EQ(table.status, c.status) << table.out << table.err;
  const std::vector<std::string> rows = Lines(table.out);
  ASSERT_EQ(rows.size(), 2u) << table.out;
  EXPECT_EQ(rows[1].substr(rows[1].size() - std::string(c.result).size()), c.result) << table.out;
  // One sentence on the error stream, naming the path as given.
  const std::vector<std::string> errors = Lines(table.err);
  ASSERT_EQ(errors.size(), 1u) << table.err;
  EXPECT_EQ(errors[0].rfind(path + ": ", 0), 0u) << table.err;
  ExpectInOrder(errors[0], c.message);

  const ProcessResult json = Probe({"--json", path});
  EXPECT_EQ(json.status, c.status);
  const std::vector<std::string> lines = Lines(json.out);
  ASSERT_EQ(lines.size(), 1u) << json.out;
  EXPECT_EQ(JsonField(lines[0], "status"), std::to_string(c.status));
  EXPECT_EQ(JsonField(lines[0], "result"), std::string(c.result));
  EXPECT_EQ(JsonField(lines[0], "name"), std::nullopt) << "a failed path reports no effect";
  const std::optional<std::string> error = JsonField(lines[0], "error");
  ASSERT_TRUE(error.has_value());
  // The JSON error is the same sentence, with its quotes escaped.
  std::string unescaped;
  for (std::size_t i = 0; i < error->size(); ++i) unescaped += (*error)[i] == '\\' ? (*error)[++i] : (*error)[i];
  EXPECT_EQ(path + ": " + unescaped, errors[0]);
}

INSTANTIATE_TEST_SUITE_P(EachFailure, ProbeFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& test) { return std::string(test.param.label); });

struct DemoRow {
  const char* bundle;
  const char* flags;
  const char* name;
  const char* id;
  const char* inputs;
  const char* outputs;
  const char* parameters;
};

const DemoRow kDemoRows[4] = {
    {"Demo.vst", "0", "Demo", "QDm0", "2", "2", "1"},
    {"Demo (Mono).vst", "1", "Demo (Mono)", "QDm1", "1", "1", "1"},
    {"Demo (SC).vst", "2", "Demo (SC)", "QDm2", "4", "2", "2"},
    {"Demo (Mono SC).vst", "3", "Demo (Mono SC)", "QDm3", "2", "1", "2"},
};

// The probe's JSON lines for the demo product's four bundles, main first.
void ExpectDemoJsonLines(const char* const (&bundles)[4]) {
  const ProcessResult run = Probe({"--json", bundles[0], bundles[1], bundles[2], bundles[3]});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  const std::string mainBundle = bundles[0];
  for (int i = 0; i < 4; ++i) {
    const DemoRow& r = kDemoRows[i];
    SCOPED_TRACE(r.bundle);
    EXPECT_EQ(JsonField(lines[i], "bundle"), std::string(bundles[i]));
    EXPECT_EQ(JsonField(lines[i], "status"), "0");
    EXPECT_EQ(JsonField(lines[i], "error"), "null");
    EXPECT_EQ(JsonField(lines[i], "shim"), i == 0 ? "false" : "true");
    EXPECT_EQ(JsonField(lines[i], "variant_flags"), std::string(r.flags));
    EXPECT_EQ(JsonField(lines[i], "main_bundle"), mainBundle);
    EXPECT_EQ(JsonField(lines[i], "main_exports_QVPluginMain"), "true");
    EXPECT_EQ(JsonField(lines[i], "entry"), "VSTPluginMain");
    EXPECT_EQ(JsonField(lines[i], "name"), std::string(r.name));
    EXPECT_EQ(JsonField(lines[i], "vendor"), "Variant Shim Project");
    EXPECT_EQ(JsonField(lines[i], "product"), "Demo");
    EXPECT_EQ(JsonField(lines[i], "unique_id_text"), std::string(r.id));
    EXPECT_EQ(JsonField(lines[i], "vst_version"), "2400");
    EXPECT_EQ(JsonField(lines[i], "inputs"), std::string(r.inputs));
    EXPECT_EQ(JsonField(lines[i], "outputs"), std::string(r.outputs));
    EXPECT_EQ(JsonField(lines[i], "parameters"), std::string(r.parameters));
    EXPECT_EQ(JsonField(lines[i], "programs"), "1");
  }
}

TEST(ProbeDemo, JsonLinesShowWhatAHostReceivesFromEachBundle) { ExpectDemoJsonLines(kDemoBundles); }

// The product in the Linux file layout: each file is its own bundle, and the
// shims name Demo.so as their main.
TEST(ProbeDemo, JsonLinesShowTheSameForEachFileOfTheFileLayout) { ExpectDemoJsonLines(kDemoFiles); }

// A flat folder of the file layout stands for its files, as a folder of
// bundles stands for its bundles.
TEST(ProbeDemo, AFolderOfTheFileLayoutStandsForItsFiles) {
  const ProcessResult run = Probe({"--json", fs::path(kDemoFiles[0]).parent_path().string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  std::set<std::string> bundles;
  for (const std::string& line : Lines(run.out)) {
    EXPECT_EQ(JsonField(line, "status"), "0") << line;
    bundles.insert(JsonField(line, "bundle").value_or(""));
  }
  EXPECT_EQ(bundles, std::set<std::string>(std::begin(kDemoFiles), std::end(kDemoFiles)));
}

// Every column starts where its title does, on every row.
TEST(ProbeDemo, TableIsAligned) {
  const ProcessResult run = Probe({kDemoBundles[3], kDemoBundles[0], kDemoBundles[1], kDemoBundles[2]});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  const std::string& header = lines[0];
  const std::size_t in = header.find("  IN  ") + 2;
  const std::size_t out = header.find("  OUT  ") + 2;
  const std::size_t result = header.find("RESULT");
  ASSERT_NE(result, std::string::npos);
  const int order[4] = {3, 0, 1, 2};
  for (int row = 0; row < 4; ++row) {
    const std::string& line = lines[row + 1];
    const DemoRow& r = kDemoRows[order[row]];
    SCOPED_TRACE(line);
    EXPECT_EQ(line.rfind(r.bundle, 0), 0u);
    EXPECT_EQ(line.substr(in, line.find(' ', in) - in), r.inputs);
    EXPECT_EQ(line.substr(out, line.find(' ', out) - out), r.outputs);
    EXPECT_EQ(line.substr(result), "loaded");
    EXPECT_NE(line.find(order[row] == 0 ? "  itself  " : "  Demo.vst  "), std::string::npos);
  }
}

// A bare file name is the file in the working directory, never a library
// that the loader's search path happens to hold under that name.
TEST(ProbeDemo, LoadsABareFileNameFromTheWorkingDirectory) {
  const fs::path bundle = kDemoBundles[1];
  const fs::path folder = bundle / "Contents" / fs::path(kMonoOnlyShimBinary).parent_path().filename();
  const ProcessResult run = RunProcess({kProbe, "--json", "Demo (Mono).so"}, {}, false, folder.string());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(JsonField(run.out, "bundle"), bundle.string());
  EXPECT_EQ(JsonField(run.out, "variant_flags"), "1");
  EXPECT_EQ(JsonField(run.out, "name"), "Demo (Mono)");
}

// A crash costs its own row: the paths after it are still probed, and the
// exit status is that of the first failure.
TEST_F(ProbeFixture, SurvivesACrashingPluginAndReportsTheFirstFailure) {
  const std::string missing = (dir_ / "Gone.vst").string();
  const ProcessResult run = Probe({kDemoBundles[2], kCrash, missing, kDemoBundles[1]});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 8);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines[1].substr(lines[1].size() - 6), "loaded");
  EXPECT_EQ(lines[2].substr(lines[2].size() - 7), "crashed");
  EXPECT_EQ(lines[3].substr(lines[3].size() - 12), "no such file");
  EXPECT_EQ(lines[4].substr(lines[4].size() - 6), "loaded");
  const std::vector<std::string> errors = Lines(run.err);
  ASSERT_EQ(errors.size(), 2u) << run.err;
  EXPECT_EQ(errors[0].rfind(std::string(kCrash) + ": The plug-in crashed", 0), 0u);
  EXPECT_EQ(errors[1].rfind(missing + ": There is no such file", 0), 0u);
}

// The process IDs that a fake wrote to `file`: its own (the probe's child)
// and its helpers'; waits up to 10 s for them.
std::vector<pid_t> FakePids(const fs::path& file) {
  for (int i = 0; i < 1000 && !fs::exists(file); ++i) ::usleep(10000);
  std::ifstream in(file);
  std::vector<pid_t> pids;
  for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  if (pids.empty()) pids.push_back(0);
  return pids;
}

// True once `pid` is no process, or a dead one not yet reaped; waits up to 5 s.
bool Ended(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const std::size_t state = text.rfind(") ");
    if (state != std::string::npos && state + 2 < text.size() && text[state + 2] == 'Z') return true;
    ::usleep(10000);
  }
  return false;
}

// A plug-in that ignores the alarm meant to end it and hangs in its
// initialiser, after starting a process of its own: the probe ends both at
// its own deadline and reports the hang, and the paths after it are probed.
TEST_F(ProbeFixture, EndsAPluginThatOutlastsItsAlarmWithWhatItStarted) {
  const fs::path pids = dir_ / "pids";
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult run =
      RunProcess({kProbe, "--timeout", "1", kHang, kDemoBundles[1]}, {"PROBE_FAKE_PIDS=" + pids.string()});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(run.exited) << run.err;
  EXPECT_EQ(run.status, 8) << run.out << run.err;
  const std::vector<std::string> errors = Lines(run.err);
  ASSERT_EQ(errors.size(), 1u) << run.err;
  EXPECT_EQ(errors[0], std::string(kHang) +
                           ": The plug-in did not finish within 1 s; it hung while the binary was "
                           "being loaded (in the loader or in its initialisers).");
  const std::vector<std::string> rows = Lines(run.out);
  ASSERT_EQ(rows.size(), 3u) << run.out;
  EXPECT_EQ(rows[1].substr(rows[1].size() - 7), "crashed");
  EXPECT_EQ(rows[2].substr(rows[2].size() - 6), "loaded");
  EXPECT_LT(took, std::chrono::seconds(10));
  for (const pid_t pid : FakePids(pids)) {
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Ended(pid)) << "process " << pid << " outlived the probe";
  }
}

// A plug-in that loads well but leaves processes behind, one of them outside
// the child's process group, all holding the probe's error stream: the
// probe ends them once the child is done, so that neither outlives it nor
// keeps a reader of its output waiting (the runner waits for both streams).
TEST_F(ProbeFixture, EndsWhatALoadedPluginLeftBehind) {
  const fs::path pids = dir_ / "pids";
  const ProcessResult run = RunProcess({kProbe, kLeavesHelpers}, {"PROBE_FAKE_PIDS=" + pids.string()});
  ASSERT_TRUE(run.exited) << run.err;
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<pid_t> started = FakePids(pids);
  ASSERT_EQ(started.size(), 3u);
  for (const pid_t pid : started) {
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Ended(pid)) << "process " << pid << " outlived the probe";
  }
}

// The plug-in's child runs in a process group of its own, which a terminal's
// Ctrl-C does not reach: the probe, interrupted, ends that group first.
TEST_F(ProbeFixture, InterruptedEndsThePluginsProcessesFirst) {
  const fs::path pids = dir_ / "pids";
  const std::string variable = "PROBE_FAKE_PIDS=" + pids.string();
  const pid_t probe = ::fork();
  if (probe == 0) {
    ::signal(SIGINT, SIG_DFL);
    ::putenv(const_cast<char*>(variable.c_str()));
    const int null = ::open("/dev/null", O_RDWR);
    for (int stream = 0; stream <= 2; ++stream) ::dup2(null, stream);
    ::execl(kProbe, kProbe, kHang, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(probe, 0);
  const std::vector<pid_t> started = FakePids(pids);
  ::kill(probe, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(probe, &status, 0), probe);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  for (const pid_t pid : started) {
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Ended(pid)) << "process " << pid << " outlived the probe";
  }
}

// Names from disk reach the terminal with their control and format
// characters replaced, so that they can neither drive the terminal nor
// reorder a row; JSON keeps each character, escaped. Letters beside those
// ranges stay as they are.
TEST_F(ProbeFixture, ShowsNoControlOrFormatCharacterOfAName) {
  struct NameCase {
    const char* name;   // the file's name, as bytes
    const char* table;  // as the table's error line shows it
    const char* json;   // as the JSON line holds it
  };
  const NameCase cases[] = {
      {"evil\x1b]0;pwned\x07.txt", "evil?]0;pwned?.txt", "evil\\u001b]0;pwned\\u0007.txt"},
      {"evil\u202etxt.exe", "evil?txt.exe", "evil\\u202etxt.exe"},  // right-to-left override
      {"a\u2066b\u2069c", "a?b?c", "a\\u2066b\\u2069c"},            // an isolate and its end
      {"line\u2028para\u2029end", "line?para?end", "line\\u2028para\\u2029end"},
      {"soft\u00adhyphen\u200bspace", "soft?hyphen?space", "soft\\u00adhyphen\\u200bspace"},
      {"tag\U000e0001s", "tag?s", "tag\\udb40\\udc01s"},  // beyond the BMP: a surrogate pair
      {"m\u00fcnchen \u2027\u202f\u2030 \u6f22", "m\u00fcnchen \u2027\u202f\u2030 \u6f22",
       "m\u00fcnchen \u2027\u202f\u2030 \u6f22"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string path = (dir_ / (std::string(c.name) + ".txt")).string();
    WriteFile(path, "text");
    const ProcessResult table = Probe({path});
    EXPECT_EQ(table.status, 3);
    if (std::string(c.name) != c.table) {
      EXPECT_EQ(table.err.find(c.name), std::string::npos) << table.err;
    }
    EXPECT_NE(table.err.find(std::string(c.table) + ".txt: It is neither"), std::string::npos) << table.err;
    const ProcessResult json = Probe({"--json", path});
    EXPECT_EQ(JsonField(json.out, "path"), dir_.string() + "/" + c.json + ".txt") << json.out;
  }
}

// The fault table's cases of links and "..", laid out with the demo product:
// whenever a host gets an effect, the probe says so for the same variant, and
// when a host gets null, the probe's reason is the one the case arranged.
struct AgreementCase {
  const char* label;
  // Lays out the case under the scratch folder; returns the binary to load.
  std::function<std::string(const fs::path& dir)> arrange;
  std::uint32_t flags;  // where a host gets an effect; unused otherwise
  bool effect;
  std::string nullReason;  // where it gets null: a part of the probe's sentence, "<dir>" for the scratch folder
};

void PrintTo(const AgreementCase& c, std::ostream* os) { *os << c.label; }

std::string MachineFolder() { return fs::path(kMonoOnlyShimBinary).parent_path().filename().string(); }

// The binary of <folder>/<name>.vst, whose executable is `executable`.
std::string DemoBinary(const fs::path& folder, const std::string& name, const std::string& executable) {
  return (folder / (name + ".vst") / "Contents" / MachineFolder() / (executable + ".so")).string();
}

// A copy of the built demo bundle <built>.vst as <folder>/<built>.vst.
void CopyDemo(const std::string& built, const fs::path& folder) {
  fs::create_directories(folder);
  fs::copy(fs::path(kDemoBundlesDir) / (built + ".vst"), folder / (built + ".vst"), fs::copy_options::recursive);
}

void LinkBuiltMain(const fs::path& folder) {
  fs::create_directories(folder);
  fs::create_directory_symlink(fs::path(kDemoBundlesDir) / "Demo.vst", folder / "Demo.vst");
}

const AgreementCase kAgreement[] = {
    {"ShimFolderReachedThroughALink",
     [](const fs::path& d) {
       CopyDemo("Demo (Mono)", d / "real");
       LinkBuiltMain(d / "plug-ins");
       fs::create_directory_symlink(d / "real/Demo (Mono).vst", d / "plug-ins/Demo (Mono).vst");
       return DemoBinary(d / "plug-ins", "Demo (Mono)", "Demo (Mono)");
     },
     1, true, ""},
    {"ShimFolderLinkNamedForAnotherVariantGivesThatVariant",
     [](const fs::path& d) {
       CopyDemo("Demo (Mono)", d / "real");
       LinkBuiltMain(d / "plug-ins");
       fs::create_directory_symlink(d / "real/Demo (Mono).vst", d / "plug-ins/Demo (SC).vst");
       return DemoBinary(d / "plug-ins", "Demo (SC)", "Demo (Mono)");
     },
     2, true, ""},
    {"ParentFolderReachedThroughALink",
     [](const fs::path& d) {
       CopyDemo("Demo (Mono)", d / "real");
       LinkBuiltMain(d / "real");
       fs::create_directory_symlink(d / "real", d / "linked");
       return DemoBinary(d / "linked", "Demo (Mono)", "Demo (Mono)");
     },
     1, true, ""},
    // The case where the two once disagreed: the probe folded "link/.." by
    // name, found nothing there and called it no plug-in.
    {"HostPathGoesUpOutOfALinkedFolder",
     [](const fs::path& d) {
       CopyDemo("Demo (Mono)", d / "real");
       LinkBuiltMain(d / "real");
       fs::create_directory(d / "real/inner");
       fs::create_directory_symlink(d / "real/inner", d / "link");
       return DemoBinary(d / "link/..", "Demo (Mono)", "Demo (Mono)");
     },
     1, true, ""},
    {"HostPathGoesUpOutOfALinkedFolderToNoMain",
     [](const fs::path& d) {
       CopyDemo("Demo (Mono)", d / "real");
       LinkBuiltMain(d);  // where the folded name would look for it
       fs::create_directory(d / "real/inner");
       fs::create_directory_symlink(d / "real/inner", d / "link");
       return DemoBinary(d / "link/..", "Demo (Mono)", "Demo (Mono)");
     },
     1, false, "because the main bundle <dir>/real/Demo.vst does not exist"},
    {"HostLoadsTheBinaryThroughALinkOutsideTheBundle",
     [](const fs::path& d) {
       CopyDemo("Demo (Mono)", d / "bundles");
       LinkBuiltMain(d / "bundles");
       fs::create_directory(d / ".vst");
       fs::create_symlink(DemoBinary(d / "bundles", "Demo (Mono)", "Demo (Mono)"), d / ".vst/Plug (Mono).so");
       return (d / ".vst/Plug (Mono).so").string();
     },
     1, true, ""},
    {"LinkToTheBinaryNamedForAnotherVariantKeepsTheBundlesVariant",
     [](const fs::path& d) {
       CopyDemo("Demo (Mono)", d / "bundles");
       LinkBuiltMain(d / "bundles");
       fs::create_directory(d / ".vst");
       fs::create_symlink(DemoBinary(d / "bundles", "Demo (Mono)", "Demo (Mono)"), d / ".vst/Plug (SC).so");
       return (d / ".vst/Plug (SC).so").string();
     },
     1, true, ""},
    {"MainBundleIsASymbolicLink",
     [](const fs::path& d) {
       CopyDemo("Demo (SC)", d);
       LinkBuiltMain(d);
       return DemoBinary(d, "Demo (SC)", "Demo (SC)");
     },
     2, true, ""},
    {"MainBundleIsADanglingLink",
     [](const fs::path& d) {
       CopyDemo("Demo (SC)", d);
       fs::create_directory_symlink(d / "gone.vst", d / "Demo.vst");
       return DemoBinary(d, "Demo (SC)", "Demo (SC)");
     },
     2, false, "because the main bundle <dir>/Demo.vst does not exist"},
};

class ProbeAgreesWithAHost : public ProbeFixture, public ::testing::WithParamInterface<AgreementCase> {};

TEST_P(ProbeAgreesWithAHost, OnLinksAndParentSteps) {
  const AgreementCase& c = GetParam();
  const std::string binary = c.arrange(dir_);

  // The test host never closes the effect it gets, so a leak checker may
  // fail its exit status: what counts is the line it printed.
  const ProcessResult host = RunProcess({kTestHost, "load=" + binary, "vst=1"});
  ASSERT_TRUE(host.exited) << host.out << host.err;
  const std::string call = host.Line("vst 1 ");
  ASSERT_FALSE(call.empty()) << host.out;
  EXPECT_EQ(call != "vst 1 0", c.effect) << "the host got " << call;

  const ProcessResult probe = Probe({"--json", binary});
  ASSERT_TRUE(probe.exited) << probe.err;
  if (c.effect) {
    EXPECT_EQ(probe.status, 0) << probe.out << probe.err;
    EXPECT_EQ(JsonField(probe.out, "variant_flags"), std::to_string(c.flags)) << probe.out;
    EXPECT_EQ(JsonField(probe.out, "name"), std::string(kDemoRows[c.flags].name)) << probe.out;
  } else {
    EXPECT_EQ(probe.status, 6) << probe.out << probe.err;
    std::string reason = c.nullReason;
    reason.replace(reason.find("<dir>"), 5, dir_.string());
    EXPECT_NE(JsonField(probe.out, "error").value_or("").find(reason), std::string::npos) << probe.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Links, ProbeAgreesWithAHost, ::testing::ValuesIn(kAgreement),
                         [](const auto& test) { return std::string(test.param.label); });

// A warning is a line of its own on the error stream, after the row's
// failure, and a string of the row's "warnings" in JSON; it changes no status.
TEST_F(ProbeFixture, WarnsOfATagWithoutAVariantAndOfTextAfterTheTag) {
  CopyDemo("Demo", dir_);
  CopyDemo("Demo (Mono)", dir_ / "copies");
  fs::rename(dir_ / "copies/Demo (Mono).vst", dir_ / "Demo (Stereo).vst");
  fs::copy(fs::path(kDemoBundlesDir) / "Demo (Mono).vst", dir_ / "Demo (Mono) copy.vst", fs::copy_options::recursive);
  const std::string stereo = (dir_ / "Demo (Stereo).vst").string();
  const std::string copy = (dir_ / "Demo (Mono) copy.vst").string();

  const ProcessResult table = Probe({stereo, copy});
  EXPECT_EQ(table.status, 6) << "the copy's, the first path that failed\n" << table.out << table.err;
  const std::vector<std::string> rows = Lines(table.out);
  ASSERT_EQ(rows.size(), 3u) << table.out;
  EXPECT_EQ(rows[1].substr(rows[1].size() - 6), "loaded") << "flags 0 is the main plug-in's own variant";
  const std::vector<std::string> errors = Lines(table.err);
  ASSERT_EQ(errors.size(), 3u) << table.err;
  EXPECT_EQ(errors[0], stereo +
                           ": warning: The tag '(Stereo)' names no variant the main plug-in knows: it gets flags "
                           "0, the same as the main plug-in itself (a shim's tag names Mono, SC or both).");
  EXPECT_EQ(errors[1].rfind(copy + ": Its VST 2 entry returned null: ", 0), 0u) << errors[1];
  EXPECT_EQ(errors[2].rfind(copy + ": warning: Its folder name has text after the tag, so the shim looks for the main "
                                   "bundle \"Democopy.vst\": the folder was probably renamed",
                            0),
            0u)
      << errors[2];

  const ProcessResult json = Probe({"--json", stereo});
  EXPECT_NE(json.out.find("\"warnings\":[\"The tag '(Stereo)' names no variant"), std::string::npos) << json.out;
  const ProcessResult plain = Probe({"--json", kDemoBundles[1]});
  EXPECT_NE(plain.out.find("\"warnings\":[]"), std::string::npos) << plain.out;
}

// The variants of one product as a host meets them: a folder stands for the
// bundles in it, and the product's effects that share a unique ID or a name
// are warned of, in both rows concerned, with the exit status unchanged.
TEST(ProbeProduct, WarnsOfVariantsThatCollideInAHost) {
  const std::string dir = kTwinsDir;
  const std::string main = dir + "/Twins.vst";
  const std::string mono = dir + "/Twins (Mono).vst";
  const std::string sc = dir + "/Twins (SC).vst";
  const std::string monoSc = dir + "/Twins (Mono SC).vst";
  const std::string sameId = ": warning: Its effect's unique ID Tw01 is also that of ";
  const std::string sameName = ": warning: Its effect's name \"Twins\" is also that of ";
  const std::string rest = ", a variant of the same product: ";

  const ProcessResult table = Probe({dir});
  EXPECT_EQ(table.status, 0) << table.out << table.err;
  const std::vector<std::string> rows = Lines(table.out);
  ASSERT_EQ(rows.size(), 5u) << table.out;
  const char* const order[4] = {"Twins (Mono SC).vst", "Twins (Mono).vst", "Twins (SC).vst", "Twins.vst"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rows[i + 1].rfind(std::string(order[i]) + "  ", 0), 0u) << rows[i + 1];
  const std::vector<std::string> errors = Lines(table.err);
  ASSERT_EQ(errors.size(), 4u) << table.err;
  EXPECT_EQ(errors[0].rfind(mono + sameId + sc + rest + "hosts key plug-ins and their saved state by the unique ID", 0),
            0u)
      << errors[0];
  EXPECT_EQ(errors[1].rfind(mono + sameName + main + rest + "hosts list plug-ins by name", 0), 0u) << errors[1];
  EXPECT_EQ(errors[2].rfind(sc + sameId + mono + rest, 0), 0u) << errors[2];
  EXPECT_EQ(errors[3].rfind(main + sameName + mono + rest, 0), 0u) << errors[3];

  const ProcessResult json = Probe({"--json", monoSc, mono, sc, main});
  EXPECT_EQ(json.status, 0) << json.out << json.err;
  const std::vector<std::string> lines = Lines(json.out);
  ASSERT_EQ(lines.size(), 4u) << json.out;
  const std::string field = "\"warnings\":[\"";
  EXPECT_NE(lines[0].find("\"warnings\":[]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(field + "Its effect's unique ID Tw01 is also that of " + sc), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\",\"Its effect's name \\\"Twins\\\" is also that of " + main), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find(field + "Its effect's unique ID Tw01 is also that of " + mono + rest), std::string::npos)
      << lines[2];
  EXPECT_NE(lines[3].find(field + "Its effect's name \\\"Twins\\\" is also that of " + mono + rest), std::string::npos)
      << lines[3];
  EXPECT_EQ(lines[2].find("name \\\""), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3].find("unique ID Tw"), std::string::npos) << lines[3];
}

TEST(ProbeProduct, TheDemosFourBundlesPassAsASet) {
  const ProcessResult run = Probe({kDemoBundlesDir});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(Lines(run.out).size(), 5u) << run.out;
  EXPECT_EQ(run.err, "");
}

// --strict makes a warning fail the run with a status of its own, where no
// path failed; a path that failed keeps its own status, which says more.
TEST_F(ProbeFixture, StrictFailsOnAWarningAndKeepsAFailuresStatus) {
  struct Case {
    const char* label;
    std::vector<std::string> paths;
    int plain;   // the status without --strict
    int strict;  // with it
  };
  const std::string missing = (dir_ / "Missing.vst").string();
  const Case cases[] = {
      {"variants sharing an ID and a name", {kTwinsDir}, 0, 10},
      {"the demo", {kDemoBundlesDir}, 0, 0},
      {"a failure before the warnings", {missing, kTwinsDir}, 2, 2},
      {"a failure after the warnings", {kTwinsDir, missing}, 2, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> strict = c.paths;
    strict.insert(strict.begin(), "--strict");
    EXPECT_EQ(Probe(c.paths).status, c.plain) << c.label;
    const ProcessResult run = Probe(strict);
    EXPECT_EQ(run.status, c.strict) << c.label << "\n" << run.out << run.err;
    // The same rows and sentences: --strict changes the status alone.
    EXPECT_EQ(run.out, Probe(c.paths).out) << c.label;
  }
}

// A file reached twice is one plug-in: a folder and a link to it, or one
// path given twice, warn of nothing, and a real collision names each other
// file once.
TEST_F(ProbeFixture, TheSameFileReachedTwiceIsNoCollision) {
  const fs::path link = dir_ / "linked";
  fs::create_directory_symlink(kDemoBundlesDir, link);
  for (const std::vector<std::string>& paths :
       {std::vector<std::string>{kDemoBundlesDir, link.string()},
        {kDemoBundles[1], kDemoBundles[1]},
        {kDemoBundles[0], (link / fs::path(kDemoBundles[0]).filename()).string()}}) {
    std::vector<std::string> args = paths;
    args.insert(args.begin(), "--strict");
    const ProcessResult run = Probe(args);
    EXPECT_EQ(run.status, 0) << paths[1] << "\n" << run.out << run.err;
    EXPECT_EQ(run.err, "") << paths[1];
  }
  const fs::path twins = dir_ / "twins";
  fs::create_directory_symlink(kTwinsDir, twins);
  const ProcessResult twice =
      Probe({"--json", std::string(kTwinsDir) + "/Twins (Mono).vst", (twins / "Twins (Mono).vst").string(),
             std::string(kTwinsDir) + "/Twins (SC).vst", (twins / "Twins (SC).vst").string()});
  const std::vector<std::string> lines = Lines(twice.out);
  ASSERT_EQ(lines.size(), 4u) << twice.out;
  for (const std::string& line : lines) {
    const std::string other =
        line.find("Twins (Mono).vst\"") != std::string::npos ? "/Twins (SC).vst" : "/Twins (Mono).vst";
    EXPECT_NE(line.find("unique ID Tw01 is also that of " + std::string(kTwinsDir) + other + ", a variant"),
              std::string::npos)
        << line;
  }
}

// Two copies of a product are two products, whose records may well be the
// same; the rows name as much of each path as tells them apart.
TEST_F(ProbeFixture, ProductsInTwoFoldersAreApartAndReadApart) {
  for (const char* folder : {"a", "b"}) {
    CopyDemo("Demo", dir_ / folder);
    CopyDemo("Demo (Mono)", dir_ / folder);
  }
  const ProcessResult run = Probe({(dir_ / "a").string(), (dir_ / "b").string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> rows = Lines(run.out);
  ASSERT_EQ(rows.size(), 5u) << run.out;
  const char* const names[4] = {"a/Demo (Mono).vst", "a/Demo.vst", "b/Demo (Mono).vst", "b/Demo.vst"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rows[i + 1].rfind(std::string(names[i]) + "  ", 0), 0u) << run.out;
}

TEST(ProbeUsage, WrongUsageIsStatusOneAndHelpListsEveryStatus) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--bogus"},
                                               {"--json"},
                                               {"--timeout", kDemoBundles[0]},
                                               {kDemoBundles[0], "--timeout"},
                                               {"--timeout", "0", kDemoBundles[0]},
                                               {"--timeout", "86401", kDemoBundles[0]},
                                               {"--timeout", "-5", kDemoBundles[0]},
                                               {"--timeout", "1.5", kDemoBundles[0]}}) {
    const ProcessResult run = Probe(args);
    EXPECT_EQ(run.status, 1) << (args.empty() ? "" : args[0]);
    EXPECT_NE(run.err.find("Usage: variant-shim-probe [--json] [--strict] [--timeout SECONDS] PATH..."),
              std::string::npos);
  }
  const ProcessResult help = Probe({"--help"});
  EXPECT_EQ(help.status, 0);
  for (int status = 0; status <= 10; ++status) {
    EXPECT_NE(help.out.find("\n  " + std::to_string(status) + (status < 10 ? "  " : " ")), std::string::npos)
        << "status " << status;
  }
  // After "--", a path that looks like an option is a path.
  const ProcessResult dashed = Probe({"--", "--json"});
  EXPECT_EQ(dashed.status, 2) << dashed.err;
}

}  // namespace
