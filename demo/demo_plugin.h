// What the demo product promises its hosts, shared with its tests.
#pragma once

#include <cstdint>

#include <variant_shim/main_plugin.h>  // QVPluginMain, kVariantMono, kVariantSC

#include "vst2/vst2_abi.h"

// One unique ID per variant, indexed by the flags, so hosts list them apart.
inline constexpr std::int32_t kDemoUniqueIDs[4] = {
    Vst2FourCC('Q', 'D', 'm', '0'),
    Vst2FourCC('Q', 'D', 'm', '1'),
    Vst2FourCC('Q', 'D', 'm', '2'),
    Vst2FourCC('Q', 'D', 'm', '3'),
};

// Parameter 1 exists only in the sidechain variants.
inline constexpr std::int32_t kDemoParamGain = 0;
inline constexpr std::int32_t kDemoParamDuck = 1;
inline constexpr float kDemoDefaultGain = 0.5f;  // unity
inline constexpr float kDemoDefaultDuck = 1.0f;  // full depth

// The linear gain that a normalised gain parameter value stands for.
constexpr float DemoGainFromParameter(float value) { return 2.0f * value; }
