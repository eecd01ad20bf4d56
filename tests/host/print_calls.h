// What both test hosts print for "calls=<main>" (tests/host/test_host.cpp,
// tests/host/test_host_windows.cpp), read by support/host_lines.h's Calls.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "fixtures/recording_main.h"

namespace variant_shim::test_host {

// "calls <count> <last host, hex> <last flags>" from the recording main's
// FixtureRecord at `record`; "calls not-loaded" where the main is not in the
// process, and "calls no-record" where what is there exports no record.
inline void PrintCalls(bool loaded, void* recordAddress) {
  const auto record = reinterpret_cast<variant_shim::test::FixtureRecordProc>(recordAddress);
  if (!loaded) {
    std::printf("calls not-loaded\n");
    return;
  }
  if (record == nullptr) {
    std::printf("calls no-record\n");
    return;
  }
  int calls = 0;
  std::uintptr_t host = 0;
  std::uint32_t flags = 0;
  record(&calls, &host, &flags);
  std::printf("calls %d %" PRIxPTR " %u\n", calls, host, flags);
}

}  // namespace variant_shim::test_host
