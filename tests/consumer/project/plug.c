/* The main plug-in, in C, against the installed header as a vendor writes
   it: a minimal effect that a host, and the probe, can load, one record per
   variant. The tests tell the variants apart by the record's unique ID,
   'CPl0' plus the flags, and the probe by its name as well.

   Its own declaration of the effect record: the project's VST 2
   declarations are C++, and not installed. Field order, types and size are
   the ABI that hosts read. */
#include <stddef.h>
#include <stdio.h>
#include <variant_shim/main_plugin.h>

struct ConsumerEffect;
typedef intptr_t(VARIANT_SHIM_CDECL* ConsumerDispatcher)(struct ConsumerEffect* effect, int32_t opcode, int32_t index,
                                                         intptr_t value, void* ptr, float opt);
typedef void(VARIANT_SHIM_CDECL* ConsumerProcess)(struct ConsumerEffect* effect, float** inputs, float** outputs,
                                                  int32_t frames);
typedef void(VARIANT_SHIM_CDECL* ConsumerSetParameter)(struct ConsumerEffect* effect, int32_t index, float value);
typedef float(VARIANT_SHIM_CDECL* ConsumerGetParameter)(struct ConsumerEffect* effect, int32_t index);

struct ConsumerEffect {
  int32_t magic;
  ConsumerDispatcher dispatcher;
  ConsumerProcess process;
  ConsumerSetParameter setParameter;
  ConsumerGetParameter getParameter;
  int32_t numPrograms;
  int32_t numParams;
  int32_t numInputs;
  int32_t numOutputs;
  int32_t flags;
  intptr_t reserved1;
  intptr_t reserved2;
  int32_t initialDelay;
  int32_t realQualities;
  int32_t offQualities;
  float ioRatio;
  void* object;
  void* user;
  int32_t uniqueID;
  int32_t version;
  ConsumerProcess processReplacing;
  void* processDoubleReplacing;
  char future[56];
};

#define CONSUMER_FOURCC(a, b, c, d) (((int32_t)(a) << 24) | ((int32_t)(b) << 16) | ((int32_t)(c) << 8) | (int32_t)(d))

enum {
  kOpcodeGetEffectName = 45,
  kOpcodeGetVendorString = 47,
  kOpcodeGetProductString = 48,
  kOpcodeGetVstVersion = 58,
  kEffectFlagCanReplacing = 1 << 4
};

static const char* const kNames[4] = {"Consumer Plug", "Consumer Plug (Mono)", "Consumer Plug (SC)",
                                      "Consumer Plug (Mono SC)"};

/* Names fit the host's smallest buffers: 32 bytes for the name, 64 for the
   vendor and the product. */
static intptr_t VARIANT_SHIM_CDECL Dispatch(struct ConsumerEffect* effect, int32_t opcode, int32_t index,
                                            intptr_t value, void* ptr, float opt) {
  (void)index;
  (void)value;
  (void)opt;
  switch (opcode) {
    case kOpcodeGetEffectName:
      snprintf((char*)ptr, 32, "%s", kNames[effect->uniqueID - CONSUMER_FOURCC('C', 'P', 'l', '0')]);
      return 1;
    case kOpcodeGetVendorString:
      snprintf((char*)ptr, 64, "Example Vendor");
      return 1;
    case kOpcodeGetProductString:
      snprintf((char*)ptr, 64, "Consumer Plug");
      return 1;
    case kOpcodeGetVstVersion:
      return 2400;
    default:
      return 0;
  }
}

/* Silence: the outputs are zeroed, whatever comes in. */
static void VARIANT_SHIM_CDECL Process(struct ConsumerEffect* effect, float** inputs, float** outputs, int32_t frames) {
  int32_t channel;
  int32_t frame;
  (void)inputs;
  for (channel = 0; channel < effect->numOutputs; ++channel) {
    for (frame = 0; frame < frames; ++frame) outputs[channel][frame] = 0.0f;
  }
}

static void VARIANT_SHIM_CDECL SetParameter(struct ConsumerEffect* effect, int32_t index, float value) {
  (void)effect;
  (void)index;
  (void)value;
}

static float VARIANT_SHIM_CDECL GetParameter(struct ConsumerEffect* effect, int32_t index) {
  (void)effect;
  (void)index;
  return 0.0f;
}

/* One record per variant, written once by the compiler: the effect keeps no
   state, so every instance of a variant may share its record, and calls
   from several threads at once write nothing. Mono has one channel in and
   out, SC two sidechain inputs more. */
#define CONSUMER_RECORD(flags)                                                                         \
  {                                                                                                    \
    CONSUMER_FOURCC('V', 's', 't', 'P'), Dispatch, Process, SetParameter, GetParameter, 1, 0,          \
        (((flags)&kVariantMono) != 0 ? 1 : 2) + (((flags)&kVariantSC) != 0 ? 2 : 0),                   \
        ((flags)&kVariantMono) != 0 ? 1 : 2, kEffectFlagCanReplacing, 0, 0, 0, 0, 0, 1.0f, NULL, NULL, \
        CONSUMER_FOURCC('C', 'P', 'l', '0') + (flags), 1, Process, NULL, {                             \
      0                                                                                                \
    }                                                                                                  \
  }
static struct ConsumerEffect gEffects[4] = {CONSUMER_RECORD(0), CONSUMER_RECORD(1), CONSUMER_RECORD(2),
                                            CONSUMER_RECORD(3)};

VARIANT_SHIM_MAIN_EXPORT void* VARIANT_SHIM_CDECL QVPluginMain(void* host, uint32_t flags) {
  (void)host;
  return flags <= 3 ? &gEffects[flags] : NULL;
}

/* The main plug-in's own variant, flags 0, for a host that loads it
   directly: a host lists every plug-in binary it finds, this one too. */
#if defined(_WIN32)
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
    void* VARIANT_SHIM_CDECL VSTPluginMain(void* host) {
  (void)host;
  return &gEffects[0];
}
