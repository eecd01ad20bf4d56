// Our own declarations of the VST 2 binary interface: the effect record a
// plug-in hands its host, the two callback directions, and the few opcodes,
// flags and constants that the demo product, the probe and the tests use.
// Written from the publicly documented ABI; every value below is fixed by the
// binaries that hosts and plug-ins have exchanged for decades and must not
// change. Names carry our own Vst2 prefix so they never clash with a vendor's
// SDK headers in the same translation unit.
#pragma once

#include <cstddef>
#include <cstdint>

// The calling convention of every function pointer in the interface: the C
// one (cdecl on 32-bit Windows, the platform's C convention elsewhere).
#if defined(_WIN32) && !defined(_WIN64)
#define VST2_CALL __cdecl
#else
#define VST2_CALL
#endif

extern "C" {

struct Vst2Effect;

// Host to plug-in: every request but audio and parameters goes through here.
// `value` and the result are pointer-sized; `ptr` points to a buffer whose
// size the opcode fixes.
using Vst2DispatcherProc = std::intptr_t(VST2_CALL*)(Vst2Effect* effect, std::int32_t opcode, std::int32_t index,
                                                     std::intptr_t value, void* ptr, float opt);

// Plug-in to host (audioMasterCallback). `effect` may be null when the
// plug-in asks before its record exists, as it does for the host's version.
using Vst2HostCallback = std::intptr_t(VST2_CALL*)(Vst2Effect* effect, std::int32_t opcode, std::int32_t index,
                                                   std::intptr_t value, void* ptr, float opt);

// Audio: `inputs` has numInputs channels and `outputs` numOutputs, each
// `sampleFrames` long. processReplacing overwrites the outputs; the old
// process adds to them.
using Vst2ProcessProc = void(VST2_CALL*)(Vst2Effect* effect, float** inputs, float** outputs,
                                         std::int32_t sampleFrames);
using Vst2ProcessDoubleProc = void(VST2_CALL*)(Vst2Effect* effect, double** inputs, double** outputs,
                                               std::int32_t sampleFrames);
using Vst2SetParameterProc = void(VST2_CALL*)(Vst2Effect* effect, std::int32_t index, float value);
using Vst2GetParameterProc = float(VST2_CALL*)(Vst2Effect* effect, std::int32_t index);

// The plug-in's entry, exported as VSTPluginMain (and main_macho on old macOS
// hosts). Returns a record the plug-in owns until effClose, or null.
using Vst2PluginMainProc = Vst2Effect*(VST2_CALL*)(Vst2HostCallback host);

// The effect record (AEffect). Field order, types and size are the ABI.
struct Vst2Effect {
  std::int32_t magic;  // kVst2Magic
  Vst2DispatcherProc dispatcher;
  Vst2ProcessProc process;  // deprecated accumulating form
  Vst2SetParameterProc setParameter;
  Vst2GetParameterProc getParameter;
  std::int32_t numPrograms;
  std::int32_t numParams;
  std::int32_t numInputs;
  std::int32_t numOutputs;
  std::int32_t flags;  // kVst2Flag*
  std::intptr_t resvd1;
  std::intptr_t resvd2;
  std::int32_t initialDelay;
  std::int32_t realQualities;
  std::int32_t offQualities;
  float ioRatio;
  void* object;  // the plug-in's own instance
  void* user;    // the host's own pointer
  std::int32_t uniqueID;
  std::int32_t version;
  Vst2ProcessProc processReplacing;
  Vst2ProcessDoubleProc processDoubleReplacing;
  char future[56];
};

}  // extern "C"

// Builds a four-character code the way the interface stores them: the first
// character in the most significant byte.
constexpr std::int32_t Vst2FourCC(char a, char b, char c, char d) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
                                   (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
                                   (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(d)));
}

inline constexpr std::int32_t kVst2Magic = Vst2FourCC('V', 's', 't', 'P');

// The interface version a 2.4 host and plug-in report.
inline constexpr std::intptr_t kVst2Version = 2400;

// Dispatcher opcodes (effXxx).
enum Vst2EffectOpcode : std::int32_t {
  kVst2EffOpen = 0,
  kVst2EffClose = 1,  // the plug-in frees its record; the host must not touch it after
  kVst2EffSetProgram = 2,
  kVst2EffGetProgram = 3,
  kVst2EffGetProgramName = 5,
  kVst2EffGetParamLabel = 6,    // ptr: 8 bytes by the book, hosts give more
  kVst2EffGetParamDisplay = 7,  // ptr: 8 bytes by the book
  kVst2EffGetParamName = 8,     // ptr: 8 bytes by the book
  kVst2EffSetSampleRate = 10,   // opt: the rate
  kVst2EffSetBlockSize = 11,    // value: the largest block
  kVst2EffMainsChanged = 12,    // value: 0 off, 1 on
  kVst2EffCanBeAutomated = 26,
  kVst2EffGetProgramNameIndexed = 29,
  kVst2EffGetPlugCategory = 35,
  kVst2EffGetEffectName = 45,     // ptr: kVst2MaxEffectNameLength bytes
  kVst2EffGetVendorString = 47,   // ptr: kVst2MaxVendorStringLength bytes
  kVst2EffGetProductString = 48,  // ptr: kVst2MaxProductStringLength bytes
  kVst2EffGetVendorVersion = 49,
  kVst2EffCanDo = 51,  // ptr: a C string; result 1 yes, -1 no, 0 unknown
  kVst2EffGetTailSize = 52,
  kVst2EffGetVstVersion = 58,
};

// Host callback opcodes (audioMasterXxx).
enum Vst2HostOpcode : std::int32_t {
  kVst2HostAutomate = 0,
  kVst2HostVersion = 1,  // answered with the host's interface version
  kVst2HostCurrentId = 2,
};

// Buffer sizes the interface promises for string requests, terminator included.
inline constexpr std::size_t kVst2MaxProgramNameLength = 24;
inline constexpr std::size_t kVst2MaxParamStringLength = 8;
inline constexpr std::size_t kVst2MaxEffectNameLength = 32;
inline constexpr std::size_t kVst2MaxVendorStringLength = 64;
inline constexpr std::size_t kVst2MaxProductStringLength = 64;

// Effect record flags.
inline constexpr std::int32_t kVst2FlagHasEditor = 1 << 0;
inline constexpr std::int32_t kVst2FlagCanReplacing = 1 << 4;
inline constexpr std::int32_t kVst2FlagProgramChunks = 1 << 5;
inline constexpr std::int32_t kVst2FlagIsSynth = 1 << 8;
inline constexpr std::int32_t kVst2FlagNoSoundInStop = 1 << 9;
inline constexpr std::int32_t kVst2FlagCanDoubleReplacing = 1 << 12;

// Plug-in categories (effGetPlugCategory).
enum Vst2PlugCategory : std::intptr_t {
  kVst2CategoryUnknown = 0,
  kVst2CategoryEffect = 1,
  kVst2CategorySynth = 2,
};

#if defined(__x86_64__) || defined(__aarch64__)
static_assert(sizeof(Vst2Effect) == 192, "the effect record's 64-bit layout");
static_assert(offsetof(Vst2Effect, uniqueID) == 112, "the effect record's 64-bit layout");
static_assert(offsetof(Vst2Effect, processReplacing) == 120, "the effect record's 64-bit layout");
#endif
