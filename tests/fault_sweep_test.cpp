// The fault sweep: in each scene, the Nth call of one function fails during
// the first call, for every N that the first call reaches, one fresh host
// process each (RunSweep, fault_cases.h). fault_leak_test.cpp runs the same
// scenes and functions again under valgrind.

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "fault_cases.h"

using namespace variant_shim::test;

namespace fs = std::filesystem;

namespace {

const SweepScene kSweepScenes[] = {
    {"Direct",
     [](const Scene& s, std::vector<std::string>& before, std::vector<std::string>& beforeLines,
        std::vector<std::string>&, std::vector<std::string>&) {
       const std::string shim = s.Shim("Mono");
       s.LinkMain();
       before = {"load=" + shim};
       beforeLines = {kLoadOk};
     }},
    {"ThroughALinkToTheBinary",
     [](const Scene& s, std::vector<std::string>& before, std::vector<std::string>& beforeLines,
        std::vector<std::string>&, std::vector<std::string>&) {
       const std::string shim = s.Shim("Mono", "bundles");
       s.LinkMain("bundles");
       fs::create_directory(s.At(".vst"));
       fs::create_symlink(shim, s.At(".vst/Plug (Mono).so"));
       before = {"load=" + s.At(".vst/Plug (Mono).so")};
       beforeLines = {kLoadOk};
     }},
    // The first install has made its first call; the second is reached
    // through a link: the first install's main must not be handed the call.
    {"SecondInstallThroughALink",
     [](const Scene& s, std::vector<std::string>& before, std::vector<std::string>& beforeLines,
        std::vector<std::string>& after, std::vector<std::string>& afterLines) {
       const TwoInstalls i = InstallTwice(s);
       fs::create_directory(s.At("links"));
       fs::create_symlink(i.sysShim, s.At("links/Plug (Mono).so"));
       before = {"load=" + i.userShim, "vst=5", "load=" + s.At("links/Plug (Mono).so")};
       beforeLines = {kLoadOk, Forwarded(5, 1), kLoadOk};
       after = {"calls=" + i.userMain};
       afterLines = {Calls(1, 5, 1)};
     }},
};

const char* const kSweptFunctions[] = {"malloc", "open",   "read",   "stat",    "realpath", "getcwd",
                                       "ioctl",  "dlopen", "dladdr", "dladdr1", "dlinfo"};

class FaultSweep : public ::testing::TestWithParam<SweepParam> {};

TEST_P(FaultSweep, EveryCallFailingInTurnGivesNullOrTheOwnMain) {
  RunSweep(std::get<0>(GetParam()), std::get<1>(GetParam()), {});
}

INSTANTIATE_TEST_SUITE_P(Sweep, FaultSweep,
                         ::testing::Combine(::testing::ValuesIn(SweepScenes()), ::testing::ValuesIn(SweptFunctions())),
                         SweepName);

}  // namespace

const std::vector<SweepScene>& variant_shim::test::SweepScenes() {
  static const std::vector<SweepScene> scenes(std::begin(kSweepScenes), std::end(kSweepScenes));
  return scenes;
}

const std::vector<const char*>& variant_shim::test::SweptFunctions() {
  static const std::vector<const char*> functions(std::begin(kSweptFunctions), std::end(kSweptFunctions));
  return functions;
}
