// "Demo": a small VST 2 effect, the main plug-in of the demo product. One
// binary makes all four variants: VSTPluginMain the plain stereo one, and
// QVPluginMain(host, flags) the one a variant shim asks for.
//
//   flags 0        stereo       2 in / 2 out
//   flags 1 Mono   mono         1 in / 1 out
//   flags 2 SC     stereo + SC  4 in / 2 out (inputs 2 and 3 are the sidechain)
//   flags 3 MonoSC mono + SC    2 in / 1 out (input 1 is the sidechain)
//
// Parameter 0 is a gain (0..1 maps to linear 0..2, so 0.5 is unity). The
// sidechain variants have parameter 1, the duck depth: the output is lowered
// by depth times the sidechain's level, which a peak follower with instant
// attack and a 100 ms release tracks sample by sample.
//
// Threads: the host may call setParameter/getParameter from any thread while
// audio runs, so the parameters are atomics. Everything else (dispatcher,
// process) follows the interface's rule of one caller at a time.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "demo/demo_plugin.h"
#include "vst2/vst2_abi.h"

// The two entries are all the plug-in exports (VARIANT_SHIM_MAIN_EXPORT): on
// Windows by marking them for export, which leaves every other function out;
// elsewhere by visibility and the export map (demo_exports.map).

namespace {

constexpr char kVendor[] = "Variant Shim Project";
constexpr char kProduct[] = "Demo";
constexpr char kProgramName[] = "Default";
constexpr std::int32_t kVendorVersion = 1000;
constexpr float kReleaseSeconds = 0.1f;

struct Variant {
  const char* effectName;
  std::int32_t uniqueID;
};

constexpr Variant kVariants[4] = {
    {"Demo", kDemoUniqueIDs[0]},
    {"Demo (Mono)", kDemoUniqueIDs[1]},
    {"Demo (SC)", kDemoUniqueIDs[2]},
    {"Demo (Mono SC)", kDemoUniqueIDs[3]},
};

// Copies `text` into the host's buffer of `size` bytes, always terminated.
void CopyString(void* ptr, std::size_t size, const char* text) {
  if (ptr == nullptr || size == 0) return;
  const std::size_t length = std::min(std::strlen(text), size - 1);
  std::memcpy(ptr, text, length);
  static_cast<char*>(ptr)[length] = '\0';
}

class Demo {
 public:
  Demo(Vst2HostCallback host, std::uint32_t flags)
      : host_(host),
        variant_(kVariants[flags]),
        mainChannels_((flags & kVariantMono) != 0 ? 1 : 2),
        sidechainChannels_((flags & kVariantSC) == 0 ? 0 : mainChannels_) {
    effect_.magic = kVst2Magic;
    effect_.dispatcher = &Dispatch;
    effect_.process = &ProcessAdding;
    effect_.setParameter = &SetParameter;
    effect_.getParameter = &GetParameter;
    effect_.numPrograms = 1;
    effect_.numParams = sidechainChannels_ == 0 ? 1 : 2;
    effect_.numInputs = mainChannels_ + sidechainChannels_;
    effect_.numOutputs = mainChannels_;
    effect_.flags = kVst2FlagCanReplacing;
    effect_.ioRatio = 1.0f;
    effect_.object = this;
    effect_.uniqueID = variant_.uniqueID;
    effect_.version = kVendorVersion;
    effect_.processReplacing = &ProcessReplacing;
    SetSampleRate(44100.0f);
  }

  Vst2Effect* record() { return &effect_; }

 private:
  static Demo* From(Vst2Effect* effect) { return static_cast<Demo*>(effect->object); }

  static std::intptr_t VST2_CALL Dispatch(Vst2Effect* effect, std::int32_t opcode, std::int32_t index,
                                          std::intptr_t value, void* ptr, float opt) {
    Demo* self = From(effect);
    switch (opcode) {
      case kVst2EffOpen:
        return 0;
      case kVst2EffClose:
        // The host is done with the record: it is freed with the instance.
        delete self;
        return 0;
      case kVst2EffSetSampleRate:
        if (opt > 0.0f) self->SetSampleRate(opt);
        return 0;
      case kVst2EffSetBlockSize:
        return 0;  // any block size works: nothing is sized by it
      case kVst2EffMainsChanged:
        if (value != 0) self->envelope_ = 0.0f;
        return 0;
      case kVst2EffGetProgram:
        return 0;
      case kVst2EffGetProgramName:
        CopyString(ptr, kVst2MaxProgramNameLength, kProgramName);
        return 0;
      case kVst2EffGetProgramNameIndexed:
        if (index != 0) return 0;
        CopyString(ptr, kVst2MaxProgramNameLength, kProgramName);
        return 1;
      case kVst2EffGetParamName:
        if (!self->HasParameter(index)) return 0;
        CopyString(ptr, kVst2MaxParamStringLength, index == kDemoParamGain ? "Gain" : "Duck");
        return 0;
      case kVst2EffGetParamLabel:
        if (!self->HasParameter(index)) return 0;
        CopyString(ptr, kVst2MaxParamStringLength, index == kDemoParamGain ? "dB" : "%");
        return 0;
      case kVst2EffGetParamDisplay:
        if (!self->HasParameter(index)) return 0;
        self->Display(index, ptr);
        return 0;
      case kVst2EffCanBeAutomated:
        return self->HasParameter(index) ? 1 : 0;
      case kVst2EffGetEffectName:
        CopyString(ptr, kVst2MaxEffectNameLength, self->variant_.effectName);
        return 1;
      case kVst2EffGetVendorString:
        CopyString(ptr, kVst2MaxVendorStringLength, kVendor);
        return 1;
      case kVst2EffGetProductString:
        CopyString(ptr, kVst2MaxProductStringLength, kProduct);
        return 1;
      case kVst2EffGetVendorVersion:
        return kVendorVersion;
      case kVst2EffGetVstVersion:
        return kVst2Version;
      case kVst2EffGetPlugCategory:
        return kVst2CategoryEffect;
      case kVst2EffCanDo:
        return CanDo(static_cast<const char*>(ptr));
      case kVst2EffGetTailSize:
        return 0;  // the release tail is short: the host's default is fine
      default:
        return 0;
    }
  }

  // 1: yes, -1: no, 0: don't know (the interface's three answers).
  static std::intptr_t CanDo(const char* what) {
    if (what == nullptr) return 0;
    static constexpr const char* kYes[] = {"plugAsChannelInsert", "plugAsSend"};
    static constexpr const char* kNo[] = {"sendVstEvents",       "sendVstMidiEvent", "receiveVstEvents",
                                          "receiveVstMidiEvent", "offline",          "midiProgramNames"};
    for (const char* yes : kYes) {
      if (std::strcmp(what, yes) == 0) return 1;
    }
    for (const char* no : kNo) {
      if (std::strcmp(what, no) == 0) return -1;
    }
    return 0;
  }

  static void VST2_CALL SetParameter(Vst2Effect* effect, std::int32_t index, float value) {
    Demo* self = From(effect);
    if (!self->HasParameter(index)) return;
    self->params_[index].store(std::clamp(value, 0.0f, 1.0f), std::memory_order_relaxed);
  }

  static float VST2_CALL GetParameter(Vst2Effect* effect, std::int32_t index) {
    Demo* self = From(effect);
    return self->HasParameter(index) ? self->params_[index].load(std::memory_order_relaxed) : 0.0f;
  }

  static void VST2_CALL ProcessReplacing(Vst2Effect* effect, float** inputs, float** outputs, std::int32_t frames) {
    From(effect)->Process<false>(inputs, outputs, frames);
  }

  static void VST2_CALL ProcessAdding(Vst2Effect* effect, float** inputs, float** outputs, std::int32_t frames) {
    From(effect)->Process<true>(inputs, outputs, frames);
  }

  bool HasParameter(std::int32_t index) const { return index >= 0 && index < effect_.numParams; }

  void SetSampleRate(float rate) {
    release_ = std::exp(-1.0f / (kReleaseSeconds * rate));
    envelope_ = 0.0f;
  }

  void Display(std::int32_t index, void* ptr) const {
    const float value = params_[index].load(std::memory_order_relaxed);
    char text[16];
    if (index == kDemoParamGain) {
      const float gain = DemoGainFromParameter(value);
      if (gain <= 0.0f) {
        std::snprintf(text, sizeof text, "-inf");
      } else {
        std::snprintf(text, sizeof text, "%+.1f", 20.0f * std::log10(gain));
      }
    } else {
      std::snprintf(text, sizeof text, "%.0f", 100.0f * value);
    }
    CopyString(ptr, kVst2MaxParamStringLength, text);
  }

  template <bool kAdding>
  void Process(float** inputs, float** outputs, std::int32_t frames) {
    const float gain = DemoGainFromParameter(params_[kDemoParamGain].load(std::memory_order_relaxed));
    const float depth = sidechainChannels_ == 0 ? 0.0f : params_[kDemoParamDuck].load(std::memory_order_relaxed);
    float envelope = envelope_;
    for (std::int32_t n = 0; n < frames; ++n) {
      float duck = 1.0f;
      if (sidechainChannels_ != 0) {
        float level = 0.0f;
        for (int c = 0; c < sidechainChannels_; ++c) level = std::max(level, std::fabs(inputs[mainChannels_ + c][n]));
        envelope = std::max(level, envelope * release_);
        duck = 1.0f - depth * std::min(envelope, 1.0f);
      }
      for (int c = 0; c < mainChannels_; ++c) {
        const float y = inputs[c][n] * gain * duck;
        if constexpr (kAdding) {
          outputs[c][n] += y;
        } else {
          outputs[c][n] = y;
        }
      }
    }
    envelope_ = envelope;
  }

  Vst2Effect effect_{};
  [[maybe_unused]] Vst2HostCallback host_;  // kept for the instance's life, as hosts expect
  const Variant& variant_;
  const int mainChannels_;
  const int sidechainChannels_;
  std::atomic<float> params_[2]{{kDemoDefaultGain}, {kDemoDefaultDuck}};
  float release_ = 0.0f;
  float envelope_ = 0.0f;
};

}  // namespace

namespace {

Vst2Effect* NewInstance(Vst2HostCallback host, std::uint32_t flags) {
  if (flags > (kVariantMono | kVariantSC)) return nullptr;
  Demo* demo = new (std::nothrow) Demo(host, flags);
  return demo == nullptr ? nullptr : demo->record();
}

}  // namespace

// A new instance for `flags` (kVariantMono and kVariantSC bits), owned by the
// host until it sends effClose; null for bits this product does not know.
// `host` is the host's Vst2HostCallback, which the shared declaration passes
// as void*. Any thread.
VARIANT_SHIM_MAIN_EXPORT void* VARIANT_SHIM_CDECL QVPluginMain(void* host, std::uint32_t flags) {
  return NewInstance(reinterpret_cast<Vst2HostCallback>(host), flags);
}

VARIANT_SHIM_MAIN_EXPORT Vst2Effect* VST2_CALL VSTPluginMain(Vst2HostCallback host) { return NewInstance(host, 0); }
