// The demo product through the records its bundles hand a host: the plain
// variant from the main bundle, the others from their shims, each loaded the
// way a host loads it. Checks what a host reads and the audio it gets back.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "demo/demo_plugin.h"
#include "demo_test_paths.h"
#include "tools/probe/exports.h"
#include "variant_shim_exports.h"
#include "vst2/vst2_abi.h"

namespace {

// Opens one of four plug-in binaries per fixture test, calls its entry with a small host callback
// and checks the effect that comes back. A table row gives the binary, picked by its flags, and
// the figures expected of it. The fixture starts the effect before each test body and shuts it
// down afterwards; in between, the bodies read its fields, send opcodes, set parameters and run
// 64-sample blocks through it. The ducking tests run on the two sidechain rows only, and a last
// test without the fixture compares exported functions.
struct Variant {
  const char* label;
  std::uint32_t flags;
  std::int32_t inputs;
  std::int32_t outputs;
  std::int32_t parameters;
  const char* name;
};

// Each row's position equals its flags, which also index kDemoBinaries and kDemoUniqueIDs. Bit 0
// marks mono and bit 1 a sidechain. Inputs beyond the output count are the sidechain: row 2 has 4
// - 2 = 2 of them, row 3 has 2 - 1 = 1. Keep the order, since the ducker suite picks rows 2 and 3
// by index.
const Variant kVariants[] = {
    {"Stereo", 0, 2, 2, 1, "Demo"},
    {"Mono", 1, 1, 1, 1, "Demo (Mono)"},
    {"SC", 2, 4, 2, 2, "Demo (SC)"},
    {"MonoSC", 3, 2, 1, 2, "Demo (Mono SC)"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Variant's namespace;
// without it a failing case would print the struct's raw bytes.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

// Sent to the plug-in in SetUp and used again to compute the expected release, so both sides must
// share this value.
constexpr float kSampleRate = 48000.0f;
// Length of each buffer, the block size announced to the plug-in and the frame count of each
// process call; a larger count in a call would run past the buffers.
constexpr int kFrames = 64;

std::intptr_t VST2_CALL TestHost(Vst2Effect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
  return opcode == kVst2HostVersion ? kVst2Version : 0;
}

// Channel buffers in the layout processReplacing takes.
struct Buffers {
  // The pointers go into the inner vectors' heap storage, so data must be complete before they are
  // collected and must not be resized later. A move keeps them valid, but a copy's pointers would
  // still lead to the original's samples.
  Buffers(int channels, float fill) : data(channels, std::vector<float>(kFrames, fill)) {
    for (auto& channel : data) pointers.push_back(channel.data());
  }
  std::vector<std::vector<float>> data;
  std::vector<float*> pointers;
};

class DemoVariant : public ::testing::TestWithParam<Variant> {
 protected:
  // A failed ASSERT here skips the test body, yet TearDown still runs. The rate and block size are
  // set before the effect is switched on, so processing starts with both known.
  void SetUp() override {
    const Variant& v = GetParam();
    // Kept loaded: the shims hold the main plug-in's code for the process.
    void* handle = ::dlopen(kDemoBinaries[v.flags], RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    auto entry = reinterpret_cast<Vst2PluginMainProc>(::dlsym(handle, "VSTPluginMain"));
    ASSERT_NE(entry, nullptr);
    effect_ = entry(&TestHost);
    ASSERT_NE(effect_, nullptr) << kDemoBinaries[v.flags] << " handed over no effect";
    ASSERT_EQ(effect_->magic, kVst2Magic);
    Dispatch(kVst2EffOpen);
    Dispatch(kVst2EffSetSampleRate, 0, 0, nullptr, kSampleRate);
    Dispatch(kVst2EffSetBlockSize, 0, kFrames);
    Dispatch(kVst2EffMainsChanged, 0, 1);
  }

  void TearDown() override {
    // effect_ is still null when loading or the entry call failed, and there is nothing to close
    // then.
    if (effect_ == nullptr) return;
    Dispatch(kVst2EffMainsChanged, 0, 0);
    Dispatch(kVst2EffClose);
  }

  std::intptr_t Dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0, void* ptr = nullptr,
                         float opt = 0.0f) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
  }

  std::string AskString(std::int32_t opcode, std::int32_t index = 0) {
    char buffer[256];
    // The filler makes an untouched buffer recognisable: it comes back as 256 characters of 0x7f
    // instead of an empty string. strnlen keeps the read inside the buffer when no terminator was
    // written.
    std::memset(buffer, 0x7f, sizeof buffer);
    Dispatch(opcode, index, 0, buffer);
    return std::string(buffer, strnlen(buffer, sizeof buffer));
  }

  int MainChannels() const { return effect_->numOutputs; }
  int SidechainChannels() const { return effect_->numInputs - effect_->numOutputs; }

  // Main channel c carries a ramp of its own sign and slope, so that a
  // swapped, dropped or mixed channel shows.
  static float MainSample(int c, int n) { return (c == 0 ? 1.0f : -0.5f) * static_cast<float>(n + 1) / kFrames; }

  // Fills every input with the sidechain level, then overwrites the main channels with their
  // ramps. Without a sidechain the argument leaves no trace.
  Buffers MainInput(float sidechain) {
    Buffers in(effect_->numInputs, sidechain);
    for (int c = 0; c < MainChannels(); ++c) {
      for (int n = 0; n < kFrames; ++n) in.data[c][n] = MainSample(c, n);
    }
    return in;
  }

  Vst2Effect* effect_ = nullptr;
};

TEST_P(DemoVariant, HostReadsTheVariantsRecordAndAnswers) {
  const Variant& v = GetParam();
  EXPECT_EQ(effect_->numInputs, v.inputs);
  EXPECT_EQ(effect_->numOutputs, v.outputs);
  EXPECT_EQ(effect_->numParams, v.parameters);
  EXPECT_EQ(effect_->numPrograms, 1);
  EXPECT_EQ(effect_->uniqueID, kDemoUniqueIDs[v.flags]);
  EXPECT_NE(effect_->flags & kVst2FlagCanReplacing, 0);
  EXPECT_NE(effect_->processReplacing, nullptr);
  EXPECT_NE(effect_->process, nullptr);

  EXPECT_EQ(AskString(kVst2EffGetEffectName), v.name);
  EXPECT_EQ(AskString(kVst2EffGetVendorString), "Variant Shim Project");
  EXPECT_EQ(AskString(kVst2EffGetProductString), "Demo");
  EXPECT_EQ(Dispatch(kVst2EffGetVstVersion), kVst2Version);
  EXPECT_EQ(Dispatch(kVst2EffGetPlugCategory), kVst2CategoryEffect);
  char insert[] = "plugAsChannelInsert";
  char midi[] = "receiveVstMidiEvent";
  EXPECT_EQ(Dispatch(kVst2EffCanDo, 0, 0, insert), 1);
  // In VST 2, 1 means yes, -1 means no and 0 means don't know, so this expects a firm refusal.
  EXPECT_EQ(Dispatch(kVst2EffCanDo, 0, 0, midi), -1);

  EXPECT_EQ(AskString(kVst2EffGetParamName, kDemoParamGain), "Gain");
  EXPECT_EQ(AskString(kVst2EffGetParamLabel, kDemoParamGain), "dB");
  // Read before any parameter is set, so this checks the default gain, on which the ducking tests
  // rely for unity. Below, 0.25 stands for linear 0.5, and 20 * log10(0.5) = -6.02 shows as -6.0;
  // linear 0 has no finite level, hence -inf.
  EXPECT_EQ(AskString(kVst2EffGetParamDisplay, kDemoParamGain), "+0.0");
  effect_->setParameter(effect_, kDemoParamGain, 0.25f);
  EXPECT_EQ(AskString(kVst2EffGetParamDisplay, kDemoParamGain), "-6.0");
  effect_->setParameter(effect_, kDemoParamGain, 0.0f);
  EXPECT_EQ(AskString(kVst2EffGetParamDisplay, kDemoParamGain), "-inf");
  if (v.parameters == 2) {
    EXPECT_EQ(AskString(kVst2EffGetParamName, kDemoParamDuck), "Duck");
    EXPECT_EQ(AskString(kVst2EffGetParamLabel, kDemoParamDuck), "%");
    EXPECT_EQ(AskString(kVst2EffGetParamDisplay, kDemoParamDuck), "100");
  } else {
    // No duck parameter: setting it changes nothing, asking gives nothing.
    effect_->setParameter(effect_, kDemoParamDuck, 0.3f);
    EXPECT_EQ(effect_->getParameter(effect_, kDemoParamDuck), 0.0f);
    // The expected length must match the buffer size in AskString.
    EXPECT_EQ(AskString(kVst2EffGetParamName, kDemoParamDuck), std::string(256, '\x7f')) << "buffer written";
  }
  // Parameter strings fit the 8 bytes the interface promises.
  for (std::int32_t p = 0; p < v.parameters; ++p) {
    for (std::int32_t op : {kVst2EffGetParamName, kVst2EffGetParamLabel, kVst2EffGetParamDisplay}) {
      // Strictly less, because the terminating null needs one of the bytes: at most 7 characters
      // of 8. An unwritten buffer fails too, with its 256.
      EXPECT_LT(AskString(op, p).size(), kVst2MaxParamStringLength);
    }
  }
}

TEST_P(DemoVariant, ReplacingAppliesTheGainToEachChannel) {
  effect_->setParameter(effect_, kDemoParamGain, 0.25f);  // linear 0.5
  EXPECT_FLOAT_EQ(effect_->getParameter(effect_, kDemoParamGain), 0.25f);
  Buffers in = MainInput(0.0f);
  // 99 lies far outside the expected results, so a sample left unwritten, or added to instead of
  // replaced, fails.
  Buffers out(MainChannels(), 99.0f);
  effect_->processReplacing(effect_, in.pointers.data(), out.pointers.data(), kFrames);
  for (int c = 0; c < MainChannels(); ++c) {
    for (int n = 0; n < kFrames; ++n) {
      ASSERT_FLOAT_EQ(out.data[c][n], 0.5f * MainSample(c, n)) << "channel " << c << ", sample " << n;
    }
  }
}

TEST_P(DemoVariant, ProcessAddsToTheOutputs) {
  effect_->setParameter(effect_, kDemoParamGain, 1.0f);  // linear 2
  Buffers in = MainInput(0.0f);
  // The nonzero start tells adding from replacing. The last sample of channel 0 is 1.0, so it must
  // become 0.25 + 2 * 1.0 = 2.25, where replacing would leave 2.0.
  Buffers out(MainChannels(), 0.25f);
  effect_->process(effect_, in.pointers.data(), out.pointers.data(), kFrames);
  for (int c = 0; c < MainChannels(); ++c) {
    for (int n = 0; n < kFrames; ++n) {
      ASSERT_FLOAT_EQ(out.data[c][n], 0.25f + 2.0f * MainSample(c, n)) << "channel " << c << ", sample " << n;
    }
  }
}

// Test names may hold only letters, digits and underscores, so the label serves here; a name such
// as "Demo (Mono)" would be rejected.
INSTANTIATE_TEST_SUITE_P(AllVariants, DemoVariant, ::testing::ValuesIn(kVariants),
                         [](const auto& test) { return std::string(test.param.label); });

using DemoDucker = DemoVariant;

// The sidechain lowers the output by its level, whichever sidechain channel
// carries it, and is never heard itself.
TEST_P(DemoDucker, SidechainLevelLowersTheOutput) {
  for (int loud = 0; loud < SidechainChannels(); ++loud) {
    Dispatch(kVst2EffMainsChanged, 0, 1);  // forget the last envelope
    Buffers in = MainInput(0.0f);
    // Only one sidechain channel is loud per pass. The expected factor is 1 - 0.5 = 0.5 from the
    // very first sample, so the envelope must rise at once and follow the louder channel:
    // averaging 0.5 with a silent channel would give 0.25 and a factor of 0.75.
    for (float& s : in.data[MainChannels() + loud]) s = 0.5f;
    Buffers out(MainChannels(), 99.0f);
    effect_->processReplacing(effect_, in.pointers.data(), out.pointers.data(), kFrames);
    for (int c = 0; c < MainChannels(); ++c) {
      for (int n = 0; n < kFrames; ++n) {
        ASSERT_FLOAT_EQ(out.data[c][n], 0.5f * MainSample(c, n))
            << "sidechain channel " << loud << " at 0.5, channel " << c << ", sample " << n;
      }
    }
  }

  // With silent main channels the output must be exactly zero, so any sidechain signal leaking
  // into it shows.
  Buffers silentMain(effect_->numInputs, 0.0f);
  for (int c = MainChannels(); c < effect_->numInputs; ++c) {
    for (float& s : silentMain.data[c]) s = 0.9f;
  }
  Buffers out(MainChannels(), 99.0f);
  effect_->processReplacing(effect_, silentMain.pointers.data(), out.pointers.data(), kFrames);
  for (const auto& channel : out.data) {
    for (const float s : channel) ASSERT_EQ(s, 0.0f);
  }
}

// After the sidechain stops, the output recovers along the 100 ms release,
// across block boundaries.
TEST_P(DemoDucker, OutputRecoversAlongTheRelease) {
  // A constant main signal makes the output follow the ducking factor alone. The first block
  // brings the envelope to 0.5, giving 0.8 * (1 - 0.5) = 0.4.
  Buffers in(effect_->numInputs, 0.8f);
  for (int c = MainChannels(); c < effect_->numInputs; ++c) {
    for (float& s : in.data[c]) s = 0.5f;
  }
  Buffers out(MainChannels(), 0.0f);
  effect_->processReplacing(effect_, in.pointers.data(), out.pointers.data(), kFrames);
  EXPECT_FLOAT_EQ(out.data[0][kFrames - 1], 0.4f);

  for (int c = MainChannels(); c < effect_->numInputs; ++c) {
    for (float& s : in.data[c]) s = 0.0f;
  }
  // Decay per sample for a 0.1 s time constant: exp(-1 / 4800), about 0.99979.
  const double release = std::exp(-1.0 / (0.1 * kSampleRate));
  // Declared outside the block loop so that it runs on through all 192 samples; a plug-in that
  // restarted its envelope at a block boundary would drift from it. It ends near 0.5 * exp(-0.04)
  // = 0.480, for an output of about 0.416.
  double envelope = 0.5;
  for (int block = 0; block < 3; ++block) {
    effect_->processReplacing(effect_, in.pointers.data(), out.pointers.data(), kFrames);
    for (int n = 0; n < kFrames; ++n) {
      // Decays before the comparison, as the first silent sample already counts as one release
      // step.
      envelope *= release;
      for (int c = 0; c < MainChannels(); ++c) {
        ASSERT_NEAR(out.data[c][n], 0.8 * (1.0 - envelope), 1e-5) << "block " << block << ", sample " << n;
      }
    }
  }
}

TEST_P(DemoDucker, ZeroDepthLeavesTheOutputAlone) {
  effect_->setParameter(effect_, kDemoParamDuck, 0.0f);
  EXPECT_EQ(effect_->getParameter(effect_, kDemoParamDuck), 0.0f);
  // A full-scale sidechain would mute the output at full depth, so an ignored depth setting cannot
  // go unnoticed.
  Buffers in = MainInput(1.0f);
  Buffers out(MainChannels(), 99.0f);
  effect_->processReplacing(effect_, in.pointers.data(), out.pointers.data(), kFrames);
  for (int c = 0; c < MainChannels(); ++c) {
    for (int n = 0; n < kFrames; ++n) ASSERT_FLOAT_EQ(out.data[c][n], MainSample(c, n));
  }
}

// The alias gives these tests a suite name of their own, which lets them run on the sidechain rows
// alone. On the other rows there is no sidechain to lower the output, and the expected 0.4 would
// not be met.
INSTANTIATE_TEST_SUITE_P(SidechainVariants, DemoDucker, ::testing::Values(kVariants[2], kVariants[3]),
                         [](const auto& test) { return std::string(test.param.label); });

}  // namespace

namespace {

// A host sees only the entries: the main plug-in exports its two, each shim
// the shim's six, and nothing of the C++ code behind them.
TEST(DemoExports, BinariesExportTheirEntriesOnly) {
  const std::set<std::string> mainEntries = {"QVPluginMain", "VSTPluginMain"};
  const std::set<std::string> shimEntries(std::begin(variant_shim::kShimExports), std::end(variant_shim::kShimExports));
  for (std::uint32_t flags = 0; flags < 4; ++flags) {
    SCOPED_TRACE(kDemoBinaries[flags]);
    const std::optional<std::set<std::string>> exports = variant_shim::probe::ExportedFunctions(kDemoBinaries[flags]);
    ASSERT_TRUE(exports.has_value());
    // Comparing whole sets catches a missing entry as well as an extra one, whatever the order.
    EXPECT_EQ(*exports, flags == 0 ? mainEntries : shimEntries);
  }
}

}  // namespace
