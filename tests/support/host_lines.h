// What the test hosts of every system print for the recording main plug-in
// (tests/host/test_host.cpp, tests/host/test_host_windows.cpp), and the
// scenarios that read the same on every system, written once.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/recording_main.h"
#include "support/run_process.h"

namespace variant_shim::test {

inline std::string Hex(std::uintptr_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIxPTR, value);
  return text;
}

// "vst 11 118": `entry` was called with host 0x11 and returned what the
// recording main plug-in returns for (0x11, flags).
inline std::string Forwarded(std::uintptr_t host, std::uint32_t flags, const char* entry = "vst") {
  return std::string(entry) + " " + Hex(host) + " " + Hex(FixtureResult(host, flags));
}
inline std::string Null(std::uintptr_t host, const char* entry = "vst") {
  return std::string(entry) + " " + Hex(host) + " 0";
}

// What the host's "calls=<main>" prints: the recording main plug-in at that
// path was called `calls` times, the last with `host` and `flags`; or it is
// not loaded in the process.
inline std::string Calls(int calls, std::uintptr_t host, std::uint32_t flags) {
  return "calls " + std::to_string(calls) + " " + Hex(host) + " " + std::to_string(flags);
}
inline const std::string kNotLoaded = "calls not-loaded";

// The fixture shims' variants, and the flags each forwards.
struct VariantCase {
  const char* variant;
  std::uint32_t flags;
};
inline const VariantCase kVariants[] = {{"Mono", 1}, {"SC", 2}, {"Mono SC", 3}, {"Stereo", 0}};

// A host that calls a shim's VST 2 entry with host 0x11, the system's older
// entry (`olderEntry`: "macho", "main") with 0x22, the VST 2 entry again with
// 0x33, then asks the main plug-in at `main` what it was called with.
inline std::vector<std::string> EveryEntryCommands(const std::string& shim, const char* olderEntry,
                                                   const std::string& main) {
  return {"load=" + shim, "vst=11", std::string(olderEntry) + "=22", "vst=33", "calls=" + main};
}

// Checks `r`, the host's output for EveryEntryCommands: each call handed the
// main entry its own host value and the variant's flags, three calls in all.
inline void ExpectEveryEntryForwarded(const ProcessResult& r, const VariantCase& c, const char* olderEntry) {
  const std::vector<std::string> calls = r.Lines("vst");
  ASSERT_EQ(calls.size(), 2u) << r.out;
  EXPECT_EQ(calls[0], Forwarded(0x11, c.flags));
  EXPECT_EQ(r.Line(olderEntry), Forwarded(0x22, c.flags, olderEntry));
  EXPECT_EQ(calls[1], Forwarded(0x33, c.flags));
  EXPECT_EQ(r.Line("calls"), Calls(3, 0x33, c.flags));
}

// One product installed twice (say, for the user and for the system), both
// scanned in one process: `shims` and `mains` are the two installs' Mono shim
// and main plug-in. The host loads both shims, calls the second, asks both
// mains what they were called with, then calls the first shim and asks its
// main.
inline std::vector<std::string> TwoInstallsCommands(const std::string (&shims)[2], const std::string (&mains)[2]) {
  return {"load=" + shims[0],  "load=" + shims[1], "vst=1", "calls=" + mains[0],
          "calls=" + mains[1], "load=" + shims[0], "vst=2", "calls=" + mains[0]};
}
// Checks `r`, the host's output for TwoInstallsCommands: each shim handed its
// call to the main plug-in of its own install and to no other.
inline void ExpectEachInstallItsOwnMain(const ProcessResult& r) {
  const std::vector<std::string> calls = r.Lines("vst");
  const std::vector<std::string> mains = r.Lines("calls");
  ASSERT_EQ(calls.size(), 2u) << r.out;
  ASSERT_EQ(mains.size(), 3u) << r.out;
  EXPECT_EQ(calls[0], Forwarded(1, 1));
  EXPECT_EQ(mains[0], kNotLoaded);
  EXPECT_EQ(mains[1], Calls(1, 1, 1));
  EXPECT_EQ(calls[1], Forwarded(2, 1));
  EXPECT_EQ(mains[2], Calls(1, 2, 1));
}

// A host that opens the main plug-in itself, to scan it, and is done with it
// before its next call through a shim: whatever it opened ("open=...",
// "open-bundle=..."), before the shim's first call and after it, it undoes
// with one unload per load ("close-opened"). The main's code must still be
// there for the second call.
struct OwnLoadsCase {
  const char* name;
  std::vector<std::string> beforeLookup;
  std::vector<std::string> afterLookup;
};

// The host's commands for `c`, with the Mono shim at `shim` and the recording
// main plug-in at `main`.
inline std::vector<std::string> OwnLoadsCommands(const OwnLoadsCase& c, const std::string& shim,
                                                 const std::string& main) {
  std::vector<std::string> commands = c.beforeLookup;
  commands.insert(commands.end(), {"load=" + shim, "vst=1"});
  commands.insert(commands.end(), c.afterLookup.begin(), c.afterLookup.end());
  commands.insert(commands.end(), {"close-opened", "vst=2", "calls=" + main});
  return commands;
}

// Checks `r`, the host's output for `c`: both calls forwarded with flag 1,
// every load of the host's own undone, the main plug-in called twice.
inline void ExpectMainStayedLoaded(const ProcessResult& r, const OwnLoadsCase& c) {
  const std::vector<std::string> calls = r.Lines("vst");
  ASSERT_EQ(calls.size(), 2u) << r.out;
  EXPECT_EQ(calls[0], Forwarded(1, 1));
  EXPECT_EQ(r.Line("close-opened"),
            "close-opened " + std::to_string(c.beforeLookup.size() + c.afterLookup.size()) + " ok");
  EXPECT_EQ(calls[1], Forwarded(2, 1));
  EXPECT_EQ(r.Line("calls"), Calls(2, 2, 1));
}

}  // namespace variant_shim::test
