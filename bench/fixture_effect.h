// What the benchmarks' main plug-in hands back: a record that lets a caller
// check it reached the right plug-in with the right flags.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kBenchEffectMagic = 0x56737442;  // "BtsV"

struct BenchEffect {
  std::uint32_t magic;
  std::uint32_t flags;
};
