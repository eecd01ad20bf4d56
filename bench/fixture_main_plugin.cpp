// The benchmarks' main plug-in: its entry does the least a real one does,
// hand back an effect record chosen by the variant flags, so that a timing
// of it is the cost of reaching it and nothing else.

#include <cstdint>

#include <variant_shim/main_plugin.h>

#include "bench/fixture_effect.h"

namespace {

BenchEffect gEffects[4] = {
    {kBenchEffectMagic, 0}, {kBenchEffectMagic, 1}, {kBenchEffectMagic, 2}, {kBenchEffectMagic, 3}};

}  // namespace

VARIANT_SHIM_MAIN_EXPORT void* VARIANT_SHIM_CDECL QVPluginMain(void*, std::uint32_t flags) {
  return &gEffects[flags & 3];
}
