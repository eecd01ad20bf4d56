// The runners of the fault table's suites, and the helpers their scenes
// share (fault_cases.h).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fault_cases.h"

namespace variant_shim::test {

namespace fs = std::filesystem;

namespace {

// The preload of case `c`, or nothing where it needs none; "" where this
// build has none that works.
std::vector<std::string> PreloadOf(const FaultCase& c) {
  // Three results must stay distinct: an empty list runs the host without a preload, a list
  // holding a path preloads it, and a list holding one empty string tells RunFaultCase to skip.
  switch (c.injector) {
    case Injector::kNone:
      return {};
    case Injector::kCallFaults:
      return {kPreloadFaults};
    case Injector::kPathRules:
      return {kPreloadPathRules};
  }
  return {};
}

}  // namespace

void RunFaultCase(const FaultCase& c, const std::vector<std::string>& prefix, const std::vector<std::string>& first) {
  if (c.skip != nullptr) GTEST_SKIP() << c.skip;
  std::vector<std::string> preload = PreloadOf(c);
  // Commands in `first` need the injector even where the case itself does not, so such a case gets
  // the path rules; a case with a preload of its own keeps it.
  if (!first.empty() && preload.empty()) preload = {kPreloadPathRules};
  if (!preload.empty() && preload[0].empty()) GTEST_SKIP() << "no fault injector that works in this build";
  Scene scene;
  const std::vector<std::string> commands = c.arrange(scene);
  // A fatal assertion inside a scene helper returns only from that helper, so the arranging goes
  // on; this check keeps the host from running on a half-made scene.
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // The order matters: the prefix program takes the host as its argument, and the host its
  // commands. With "deny-ioctl" as `first`, that rule stands before the case's "load=", so it
  // precedes the load.
  std::vector<std::string> command = prefix;
  command.push_back(TEST_HOST);
  command.insert(command.end(), first.begin(), first.end());
  command.insert(command.end(), commands.begin(), commands.end());
  const ProcessResult r = RunProcess(command, preload);
  EXPECT_TRUE(r.exited && r.status == 0) << "status " << r.status;
  EXPECT_EQ(r.err, "");
  ExpectHostLines(r, c.expected);
}

std::vector<FaultCase> OnThisSystem(std::vector<FaultCase> table, const std::vector<AppleOutcome>& onApple) {
  for (const AppleOutcome& outcome : onApple) {
    const auto matches = [&](const FaultCase& c) { return std::string_view(c.name) == outcome.name; };
    const auto found = std::find_if(table.begin(), table.end(), matches);
    if (found == table.end()) {
      std::fprintf(stderr, "no fault case %s for its Mac outcome\n", outcome.name);
      std::abort();
    }
    // This comes after the name check, so a misspelt outcome ends the program on Linux too, not
    // just on a Mac.
    if (!kOnApple) continue;
    if (outcome.resolvedLinks && !DyldResolvesLinks()) {
      found->skip =
          "this Mac's dyld keeps the path given to dlopen (macOS 11 and earlier); the case's Mac lines "
          "are those of macOS 12 and later, whose dyld records the path with links resolved";
    } else if (outcome.skip != nullptr) {
      found->skip = outcome.skip;
    } else {
      found->expected = outcome.expected;
    }
  }
  // The changes are made in the by-value copy, so the array the caller built it from keeps its
  // Linux lines.
  return table;
}

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

std::string CaseName(const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; }

std::string SweepName(const ::testing::TestParamInfo<SweepParam>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

void RunSweep(const SweepScene& sweep, const std::string& function, const std::vector<std::string>& prefix) {
  if (kPreloadFaults.empty()) GTEST_SKIP() << "no fault injector in this build";
  // If the first call makes three calls of `function`, runs 1 to 3 report "fault hit", and run 4
  // reports "fault not reached", must forward, and ends the sweep.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(function + " call " + std::to_string(n) + " fails");
    ASSERT_LT(n, 2000) << "the first call never stops reaching " << function;
    Scene scene;
    std::vector<std::string> before, beforeLines, after, afterLines;
    sweep.arrange(scene, before, beforeLines, after, afterLines);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    std::vector<std::string> command = prefix;
    command.push_back(TEST_HOST);
    command.insert(command.end(), before.begin(), before.end());
    // The fault is set after `before`, so it follows the loads and any earlier install's call;
    // "faults" reports between the two calls, which puts its line at at[1].
    for (const std::string& c : {"fail=" + function + "," + std::to_string(n), std::string("vst=1"),
                                 std::string("faults"), std::string("vst=2")}) {
      command.push_back(c);
    }
    command.insert(command.end(), after.begin(), after.end());
    const ProcessResult r = RunProcess(command, {kPreloadFaults});
    ASSERT_TRUE(r.exited && r.status == 0) << "status " << r.status << "\n" << r.out << r.err;
    ASSERT_EQ(r.err, "");
    const std::vector<std::string> lines = r.Lines("");
    // Three lines come from "vst=1", "faults" and "vst=2", and one is the closing lookup count:
    // SecondInstallThroughALink gives 3 + 3 + 1 + 1 = 8. The indexing below relies on this, hence
    // a fatal check.
    ASSERT_EQ(lines.size(), beforeLines.size() + 3 + afterLines.size() + 1) << r.out;
    const auto at = lines.begin() + static_cast<std::ptrdiff_t>(beforeLines.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), at), beforeLines);
    const std::string first = at[0];
    const bool forwarded = first == Forwarded(1, 1);
    EXPECT_TRUE(forwarded || first == Null(1)) << first;
    // After a null first call the second must be null too, though the fault is spent: a recovery
    // here would mean the lookup was retried.
    EXPECT_EQ(at[2], forwarded ? Forwarded(2, 1) : Null(2));
    EXPECT_EQ(std::vector<std::string>(at + 3, lines.end() - 1), afterLines);
    EXPECT_EQ(lines.back().rfind("lookups ", 0), 0u) << lines.back();
    if (at[1] == "fault not reached") {
      EXPECT_TRUE(forwarded) << "without a fault the first call forwards";
      return;
    }
    ASSERT_EQ(at[1], "fault hit");
  }
}

std::string MainCopy(const Scene& s, const std::string& folder, const std::string& name) {
  const std::string bundle = s.At(folder) + "/" + name + ".vst";
  fs::create_directories(bundle + "/Contents/" + kMachine);
  fs::copy_file(kBundles + "/Fixture.vst/Contents/Info.plist", bundle + "/Contents/Info.plist");
  // The executable stays "Fixture" whatever `name` is, because the copied Info.plist names it so.
  const std::string executable = Binary(bundle, "Fixture");
  fs::copy_file(kMainBinary, executable);
  return executable;
}

TwoInstalls InstallTwice(const Scene& s) {
  return {s.Shim("Mono", "user"), MainCopy(s, "user"), s.Shim("Mono", "sys"), MainCopy(s, "sys")};
}

}  // namespace variant_shim::test
