// The fault table's cases and its sweep again, the host under valgrind's
// memcheck (where the build has valgrind: GCC, no sanitizer).

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "fault_cases.h"

using namespace variant_shim::test;

namespace {

#ifdef VALGRIND
// valgrind's memcheck, as every leak check runs the host: a memory error or a
// block that nothing points to any more at exit ends it with status 99.
const std::vector<std::string> kMemcheck = {VALGRIND,
                                            "--quiet",
                                            "--leak-check=full",
                                            "--show-leak-kinds=definite",
                                            "--errors-for-leak-kinds=definite",
                                            "--error-exitcode=99"};

// Cases of both tables again, the host under valgrind's memcheck: no memory
// error, and no block that nothing points to any more at exit. What the
// Linux layer keeps on purpose (the bundles it registers, the main bundle's
// reference that the shim holds for the life of the process, the loader's
// handles) stays reachable from its globals, so no suppression is needed.
class LeakCheck : public ::testing::TestWithParam<FaultCase> {};

TEST_P(LeakCheck, NoMemoryErrorAndNoDefiniteLeak) { RunFaultCase(GetParam(), kMemcheck); }

// The unload cycles under valgrind: a hundred, as each load costs valgrind
// its reading of the shim's symbols; the thousand of the fault table run
// without it and hold the heap's growth to zero.
const FaultCase kValgrindCycles[] = {
    {"AHundredUnloadCyclesKeepNothing",
     [](const Scene&) -> std::vector<std::string> { return {"cycles=100," + BuiltShim("Mono")}; },
     {"cycles 100 " + Hex(FixtureResult(1, 1)) + " differing 0 stayed-loaded 0", "heap growth over the second half 0",
      Lookups(100)}},
};

std::vector<FaultCase> Pick(std::initializer_list<std::string_view> names) {
  std::vector<FaultCase> picked;
  for (const std::string_view name : names) picked.push_back(FaultCaseNamed(name));
  return picked;
}

// One case of each way the lookup can end, each path a forwarded call takes,
// and the concurrent first calls.
INSTANTIATE_TEST_SUITE_P(Leak, LeakCheck,
                         ::testing::ValuesIn(Pick({
                             "MainBundleMissing",
                             "MainBundleHasNoContents",
                             "MainExecutableIsGarbage",
                             "MainExecutableLacksQVPluginMain",
                             "MainExecutableFailsToLoadOnAnUndefinedSymbol",
                             "MainBundleIsASymbolicLink",
                             "ShimPlistTruncated",
                             "ShimPlistDeclaresAnotherIdentifier",
                             "ShimPathOf4000Bytes",
                             "HostLoadsTheBinaryThroughALinkOutsideTheBundle",
                             "MainBinaryLoadedBeforeTheShim",
                             "ThreeVariantsInOneProcess",
                             "SixtyFourThreadsShareOneLookup",
                             "SecondInstallReachedThroughALinkFindsItsOwnBundle",
                             "DecoyWithTheShimsIdentifierIsNotTaken",
                             "OneFailedOpenDoesNotHandTheSecondInstallToTheFirst",
                             "RelativeLoadThenChdirKeepsTheBundleItWasLoadedFrom",
                             "CancelPendingAtTheFirstCall",
                             "FirstCallOnA16KiBStackWithTheDeepestInfoPlist",
                             "ExitWhileAnotherThreadIsInTheFirstCall",
                             "MainWhoseInitialiserCallsExit",
                             "AProcSelfFdNameReusedForAnotherShimDoesNotLeadToIt",
                             "AFolderNameWithALineFeedBesideOneNamedWithBackslash012",
                             "WithoutMapFilesTheMapsLineIdentifiesTheFile",
                         })),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(LeakCycles, LeakCheck, ::testing::ValuesIn(kValgrindCycles), CaseName);

// The fault sweep under valgrind: no memory error and no definite leak,
// whichever call fails.
class LeakSweep : public ::testing::TestWithParam<SweepParam> {};

TEST_P(LeakSweep, NoMemoryErrorAndNoDefiniteLeakWhicheverCallFails) {
  RunSweep(std::get<0>(GetParam()), std::get<1>(GetParam()), kMemcheck);
}

INSTANTIATE_TEST_SUITE_P(LeakSweep, LeakSweep,
                         ::testing::Combine(::testing::ValuesIn(SweepScenes()), ::testing::ValuesIn(SweptFunctions())),
                         SweepName);
#endif

}  // namespace
