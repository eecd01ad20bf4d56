// What the fault table's three suites share: the table (fault_table_test.cpp),
// the sweep (fault_sweep_test.cpp) and the leak checks, both again under
// valgrind (fault_leak_test.cpp). A case, the one runner of a case in a fresh
// host process, the sweep's scenes and its runner, and the helpers their
// scenes are made with. Needs what support/host_fixtures.h needs, and
// FAULT_INJECTION and HELD_CALL_RELEASE where the fault injector is built.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/host_fixtures.h"

namespace variant_shim::test {

inline const std::string kOneLookup = Lookups(1);

using Arrange = std::vector<std::string> (*)(const Scene&);

// What the host runs with preloaded (tests/support/fault_injection.cpp).
enum class Injector {
  kNone,
  kCallFaults,  // fails the Nth call of a function
  kPathRules,   // refuses or holds an open by its path
};

struct FaultCase {
  const char* name;
  Arrange arrange;                    // builds the scene, returns the host's commands
  std::vector<std::string> expected;  // every line the host prints, in order
  Injector injector = Injector::kNone;
  // Why this system cannot run the case, where it cannot: the case is then
  // skipped before its scene is arranged.
  const char* skip = nullptr;
};

// A case's outcome on a Mac where it differs from the table's, which is
// Linux's: the lines the host prints there, or, where the case cannot run
// there, why not. `resolvedLinks`: the lines are those of a dyld that
// records an image's path with links resolved (DyldResolvesLinks); an older
// Mac skips the case.
struct AppleOutcome {
  const char* name;  // the case's, as in its table
  std::vector<std::string> expected;
  const char* skip = nullptr;
  bool resolvedLinks = false;
};

// The cases `table` as this system runs them: on a Mac each with its
// outcome from `onApple`, where it has one there; elsewhere as they are. The
// program ends where an outcome names no case of the table, so that none is
// lost to a misspelt name.
std::vector<FaultCase> OnThisSystem(std::vector<FaultCase> table, const std::vector<AppleOutcome>& onApple);

// The fault injector, preloaded into the host where it can work: on Linux.
// Its failing calls need a host without a sanitizer, whose allocator and
// interceptors, in the host, come before it; its rules on open's path need
// neither the allocator nor any call a sanitizer intercepts.
#if defined(FAULT_INJECTION)
inline const std::string kPreloadPathRules = std::string("LD_PRELOAD=") + FAULT_INJECTION;
inline const std::string kHeldCallRelease = HELD_CALL_RELEASE;
#else
inline const std::string kPreloadPathRules;
inline const std::string kHeldCallRelease;
#endif
#if defined(FAULT_INJECTION) && !defined(VARIANT_SHIM_SANITIZED)
inline const std::string kPreloadFaults = kPreloadPathRules;
#else
inline const std::string kPreloadFaults;
#endif

// Runs case `c` in a fresh host process, the host under `prefix` (a program
// that runs the host, or nothing), `first` (host commands, which need the
// fault injector's rules) before the case's own: it arranges the scene, and
// checks that the host exits 0, prints nothing to stderr and exactly the
// case's lines. Skipped where the case needs a fault injector this build lacks.
void RunFaultCase(const FaultCase& c, const std::vector<std::string>& prefix = {},
                  const std::vector<std::string>& first = {});
void PrintTo(const FaultCase& c, std::ostream* out);
std::string CaseName(const ::testing::TestParamInfo<FaultCase>& info);
// The case named `name` of the table or of the concurrent cases; the
// program ends where there is none, so that no pick runs short.
const FaultCase& FaultCaseNamed(std::string_view name);

// The fault sweep: in each scene, the Nth call of one function fails during
// the first call, for every N that the first call reaches, one fresh host
// process each. The host gets null or its own main's record, never another
// install's, and the second call gives the same outcome (no lookup is
// retried); once N passes the last call, the first call forwards.
struct SweepScene {
  const char* name;
  // Arranges the scene: the commands before the first call, and the lines
  // they print; then the commands after it, and the lines they print. (How
  // many lookups the host counts depends on where the fault ends one.)
  void (*arrange)(const Scene&, std::vector<std::string>& before, std::vector<std::string>& beforeLines,
                  std::vector<std::string>& after, std::vector<std::string>& afterLines);
};

const std::vector<SweepScene>& SweepScenes();
// The functions the sweep makes fail, each of them in every scene.
const std::vector<const char*>& SweptFunctions();
using SweepParam = std::tuple<SweepScene, const char*>;
std::string SweepName(const ::testing::TestParamInfo<SweepParam>& info);
// Runs the sweep of `function` in `sweep`, each host under `prefix`. Skipped
// where this build has no fault injector that can fail calls.
void RunSweep(const SweepScene& sweep, const std::string& function, const std::vector<std::string>& prefix);

// A main bundle <folder>/<name>.vst whose executable is a copy of the built
// main, a file of its own: which of two such mains a shim loaded shows in
// what each recorded. Returns its executable's path.
std::string MainCopy(const Scene& s, const std::string& folder, const std::string& name = "Fixture");

// Two installs of one shim, each beside a main of its own: "user" and "sys".
struct TwoInstalls {
  std::string userShim, userMain, sysShim, sysMain;
};
TwoInstalls InstallTwice(const Scene& s);

}  // namespace variant_shim::test
