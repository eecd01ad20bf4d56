// What the test host prints for the recording main plug-in on every system
// (tests/host/test_host.cpp).
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fixtures/recording_main.h"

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

}  // namespace variant_shim::test
