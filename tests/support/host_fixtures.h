// What the fresh-process suites share: where the built fixture bundles are,
// the lines the test host prints for them (those alike on every system in
// support/host_lines.h), and scratch scenes to copy them into. Needs
// FIXTURE_BUNDLES, BUNDLE_MACHINE_FOLDER, BUNDLE_BINARY_SUFFIX and TEST_HOST
// defined.
#pragma once

#include <gtest/gtest.h>
#if defined(__APPLE__)
#include <sys/utsname.h>
#endif

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/recording_main.h"
#include "support/host_lines.h"
#include "support/run_process.h"
#include "support/scratch.h"

namespace variant_shim::test {

inline const std::string kBundles = FIXTURE_BUNDLES;
inline const std::string kMachine = BUNDLE_MACHINE_FOLDER;

inline std::string Binary(const std::string& bundleFolder, const std::string& name) {
  return bundleFolder + "/Contents/" + kMachine + "/" + name + BUNDLE_BINARY_SUFFIX;
}
// The binary of the built shim "<product> (<variant>).vst".
inline std::string BuiltShim(const std::string& variant, const std::string& product = "Fixture") {
  const std::string name = product + " (" + variant + ")";
  return Binary(kBundles + "/" + name + ".vst", name);
}
inline const std::string kMainBinary = Binary(kBundles + "/Fixture.vst", "Fixture");

// The test host's line for a load= or load-global= that loaded.
inline const std::string kLoadOk = "load ok";

// The test host's last line: how many lookups the loaded shims ran. It counts
// them where it can see them, on Linux, where each lookup opens
// /proc/self/maps once (to read where its own code was mapped from), through
// the open(2) that the host interposes. A Mac
// host cannot intercept CoreFoundation's own calls from a shim, and prints
// "lookups uncounted" instead.
inline std::string Lookups(int count) { return "lookups " + std::to_string(count); }
#if defined(__APPLE__)
inline constexpr bool kHostCountsLookups = false;
#else
inline constexpr bool kHostCountsLookups = true;
#endif

// The system whose rows a suite runs where a case's outcome differs by
// system, and, on a Mac, whether dyld records a loaded image's path with
// links resolved (through fcntl's F_GETPATH), as it does from macOS 12
// (Darwin 21) on; macOS 11 and earlier keep the path given to dlopen.
#if defined(__APPLE__)
inline constexpr bool kOnApple = true;
inline bool DyldResolvesLinks() {
  struct utsname system {};
  return uname(&system) == 0 && std::atoi(system.release) >= 21;
}
#else
inline constexpr bool kOnApple = false;
inline bool DyldResolvesLinks() { return false; }
#endif
inline constexpr char kLookupsUncounted[] = "lookups uncounted";
inline constexpr char kWhyUncounted[] =
    "this system's test host cannot count lookups (a shim's CoreFoundation calls are not the host's to "
    "intercept); the test's other checks ran";

// Checks that the host in `r` counted `count` lookups. Where it cannot count
// them, it checks that the host says so and skips the test, after its other
// checks, rather than let the count pass unseen.
inline void ExpectLookups(const ProcessResult& r, int count) {
  if (kHostCountsLookups) {
    EXPECT_EQ(r.Line("lookups"), Lookups(count));
    return;
  }
  EXPECT_EQ(r.Line("lookups"), kLookupsUncounted);
  GTEST_SKIP() << kWhyUncounted;
}

// Checks that the host in `r` printed exactly the lines `expected`, in order.
// Where the host cannot count lookups, each "lookups N" is expected as
// "lookups uncounted", and the test is skipped after its other checks.
inline void ExpectHostLines(const ProcessResult& r, std::vector<std::string> expected) {
  bool uncounted = false;
  for (std::string& line : expected) {
    if (!kHostCountsLookups && line.rfind("lookups ", 0) == 0) {
      line = kLookupsUncounted;
      uncounted = true;
    }
  }
  EXPECT_EQ(r.Lines(""), expected);
  if (uncounted) GTEST_SKIP() << kWhyUncounted;
}

// The test host with `commands`, in a fresh process, with `environment`
// ("NAME=value") added to the inherited one.
inline ProcessResult RunHost(const std::vector<std::string>& commands, const std::string& workingDirectory = {},
                             const std::vector<std::string>& environment = {}) {
  std::vector<std::string> command{TEST_HOST};
  command.insert(command.end(), commands.begin(), commands.end());
  return RunProcess(command, environment, false, workingDirectory);
}

// The same, for a case whose host must end well: exit status 0.
inline ProcessResult Host(const std::vector<std::string>& commands, const std::string& workingDirectory = {},
                          const std::vector<std::string>& environment = {}) {
  ProcessResult result = RunHost(commands, workingDirectory, environment);
  EXPECT_TRUE(result.exited && result.status == 0) << result.err;
  return result;
}

// A copy of the built shim "Fixture (<variant>)" as <folder>/<name>.vst in
// `scene` (`name` empty: as built); returns the path of its binary.
inline std::string CopyBundleShim(const Scratch& scene, const std::string& variant, const std::string& folder,
                                  const std::string& name) {
  const std::string built = "Fixture (" + variant + ")";
  const std::string bundle = scene.At(folder) + "/" + (name.empty() ? built : name) + ".vst";
  std::filesystem::create_directories(scene.At(folder));
  std::filesystem::copy(kBundles + "/" + built + ".vst", bundle, std::filesystem::copy_options::recursive);
  return Binary(bundle, built);
}

// A scratch folder to arrange one case in. Folders are relative to it.
class Scene : public Scratch {
 public:
  // A copy of the built shim "Fixture (<variant>)" as <folder>/<name>.vst;
  // returns the path of its binary.
  std::string Shim(const std::string& variant, const std::string& folder = "", const std::string& name = "") const {
    return CopyBundleShim(*this, variant, folder, name);
  }
  // The Info.plist of the bundle whose binary Shim() returned.
  static std::string PlistOf(const std::string& shimBinary) {
    return std::filesystem::path(shimBinary).parent_path().parent_path().string() + "/Info.plist";
  }
  // <folder>/<name>.vst as a symbolic link to the built main bundle.
  void LinkMain(const std::string& folder = "", const std::string& name = "Fixture") const {
    std::filesystem::create_directory_symlink(kBundles + "/Fixture.vst", At(folder) + "/" + name + ".vst");
  }
  // A main bundle <folder>/Fixture.vst with the built one's Info.plist and an
  // empty executable folder; returns where its executable belongs.
  std::string MainWithoutExecutable(const std::string& folder = "") const {
    const std::string bundle = At(folder) + "/Fixture.vst";
    std::filesystem::create_directories(bundle + "/Contents/" + kMachine);
    std::filesystem::copy_file(kBundles + "/Fixture.vst/Contents/Info.plist", bundle + "/Contents/Info.plist");
    return Binary(bundle, "Fixture");
  }
};

}  // namespace variant_shim::test
