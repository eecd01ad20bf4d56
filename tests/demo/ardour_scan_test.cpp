// The demo bundles in a real host: Ardour's VST 2 scanner loads each binary
// in a process of its own, as Ardour does when it indexes plug-ins, and
// prints what it found. It exits 0 whether or not a plug-in loaded, so the
// test reads what it printed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "demo/demo_plugin.h"
#include "demo_test_paths.h"
#include "support/run_process.h"
#include "support/scratch.h"

using namespace variant_shim::test;

namespace {

namespace fs = std::filesystem;

struct Variant {
  const char* label;
  const char* binary;
  std::int32_t uniqueID;
  const char* name;
  const char* inputs;
  const char* outputs;
};

const Variant kVariants[] = {
    {"Stereo", kDemoBinaries[0], kDemoUniqueIDs[0], "Demo", "2", "2"},
    {"Mono", kDemoBinaries[1], kDemoUniqueIDs[1], "Demo (Mono)", "1", "1"},
    {"SC", kDemoBinaries[2], kDemoUniqueIDs[2], "Demo (SC)", "4", "2"},
    {"MonoSC", kDemoBinaries[3], kDemoUniqueIDs[3], "Demo (Mono SC)", "2", "1"},
};

// The value of `attribute` in the first `<element ` tag of `text`, or nothing.
std::optional<std::string> Attribute(const std::string& text, const std::string& element,
                                     const std::string& attribute) {
  const std::size_t tag = text.find("<" + element + " ");
  if (tag == std::string::npos) return std::nullopt;
  const std::size_t tagEnd = text.find('>', tag);
  const std::size_t at = text.find(" " + attribute + "=\"", tag);
  if (at == std::string::npos || at > tagEnd) return std::nullopt;
  const std::size_t begin = at + attribute.size() + 3;
  const std::size_t end = text.find('"', begin);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(begin, end - begin);
}

// Echoes the lines in which the scanner names what it found, so that the
// demo's verbose run shows a real host's view next to the probe's.
void ShowScannerLines(const std::string& output) {
  std::size_t begin = 0;
  while (begin < output.size()) {
    std::size_t end = output.find('\n', begin);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(begin, end - begin);
    line.erase(0, line.find_first_not_of(" \t"));
    for (const char* mark : {"[Info]: Scanning:", "[Info]: Found Plugin:", "<VST2Info ", "[ERROR]:", "[WARNING]:"}) {
      if (line.rfind(mark, 0) == 0) {
        std::cout << "  ardour-vst-scanner: " << line << "\n";
        break;
      }
    }
    begin = end + 1;
  }
}

class ArdourScan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kArdourScanner[0] == '\0' || ::access(kArdourScanner, X_OK) != 0) {
      GTEST_SKIP() << "Ardour's VST 2 scanner is not installed (Debian: apt-get install ardour)";
    }
  }

  // Scans the binaries in one scanner process; its whole output, both streams.
  std::string Scan(const std::vector<std::string>& binaries) {
    const fs::path scanner(kArdourScanner);
    std::vector<std::string> command{scanner.string(), "-f", "-v"};
    command.insert(command.end(), binaries.begin(), binaries.end());
    const std::string& home = home_.path();
    const ProcessResult run = RunProcess(
        command,
        {"HOME=" + home, "XDG_CACHE_HOME=" + home + "/cache", "XDG_CONFIG_HOME=" + home + "/config",
         "XDG_DATA_HOME=" + home + "/data", "LD_LIBRARY_PATH=" + scanner.parent_path().string(), "PATH=/usr/bin:/bin"},
        true);
    EXPECT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return run.out + run.err;
  }

  // The cache files this run wrote.
  std::vector<fs::path> CacheFiles() const {
    std::vector<fs::path> files;
    const fs::path cache = home_.path() + "/cache";
    if (!fs::exists(cache)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(cache)) {
      if (entry.is_regular_file() && entry.path().extension() == ".v2i") files.push_back(entry.path());
    }
    return files;
  }

  // A fresh home and cache per test: a failed scan leaves an older cache
  // file in place, which must not pass for this run's result.
  const Scratch home_;
};

TEST_F(ArdourScan, FindsEachVariantUnderTheShimsPathWithItsChannels) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.label);
    fs::remove_all(home_.path() + "/cache");
    const std::string output = Scan({v.binary});
    EXPECT_NE(output.find("Found Plugin: "), std::string::npos) << output;
    EXPECT_EQ(Attribute(output, "VST2Cache", "binary"), std::string(v.binary)) << output;
    EXPECT_EQ(Attribute(output, "VST2Info", "id"), std::to_string(v.uniqueID)) << output;
    EXPECT_EQ(Attribute(output, "VST2Info", "name"), std::string(v.name)) << output;
    EXPECT_EQ(Attribute(output, "VST2Info", "creator"), std::string("Variant Shim Project")) << output;
    EXPECT_EQ(Attribute(output, "VST2Info", "n_inputs"), std::string(v.inputs)) << output;
    EXPECT_EQ(Attribute(output, "VST2Info", "n_outputs"), std::string(v.outputs)) << output;
    EXPECT_EQ(Attribute(output, "VST2Info", "can_process_replace"), std::string("1")) << output;
    EXPECT_EQ(CacheFiles().size(), 1u);
    ShowScannerLines(output);
  }
}

// The product in the Linux file layout, from its flat folder, all four files
// in one scanner process, as a host that indexes a VST folder loads them:
// each file is found, under its own path, with its own name and unique ID.
TEST_F(ArdourScan, FindsEachFileOfTheFileLayoutInOneFlatFolder) {
  if (kDemoFiles[0] == nullptr) GTEST_SKIP() << "the file layout is Linux's";
  std::vector<std::string> files;
  for (const char* const* file = kDemoFiles; *file != nullptr; ++file) files.push_back(*file);
  ASSERT_EQ(files.size(), std::size(kVariants));
  for (const std::string& file : files) EXPECT_EQ(fs::path(file).parent_path(), fs::path(files[0]).parent_path());
  const std::string output = Scan(files);
  ShowScannerLines(output);
  const std::vector<fs::path> caches = CacheFiles();
  ASSERT_EQ(caches.size(), files.size()) << output;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Variant& v = kVariants[i];
    SCOPED_TRACE(v.label);
    std::optional<std::string> cache;
    for (const fs::path& path : caches) {
      std::ifstream in(path);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (Attribute(text, "VST2Cache", "binary") == files[i]) cache = text;
    }
    ASSERT_TRUE(cache) << "no cache file for " << files[i] << "\n" << output;
    EXPECT_EQ(Attribute(*cache, "VST2Info", "id"), std::to_string(v.uniqueID));
    EXPECT_EQ(Attribute(*cache, "VST2Info", "name"), std::string(v.name));
    EXPECT_EQ(Attribute(*cache, "VST2Info", "n_inputs"), std::string(v.inputs));
    EXPECT_EQ(Attribute(*cache, "VST2Info", "n_outputs"), std::string(v.outputs));
  }
}

// The same reading must tell a shim that hands over nothing from one that
// works: a shim whose main bundle is missing is found by no host.
TEST_F(ArdourScan, FindsNothingInAShimWithoutItsMainBundle) {
  const std::string output = Scan({kOrphanShimBinary});
  EXPECT_NE(output.find(kOrphanShimBinary), std::string::npos) << "the scanner did not get to the shim:\n" << output;
  EXPECT_EQ(output.find("Found Plugin"), std::string::npos) << output;
  EXPECT_EQ(Attribute(output, "VST2Info", "id"), std::nullopt) << output;
  EXPECT_TRUE(CacheFiles().empty());
  ShowScannerLines(output);
}

}  // namespace
