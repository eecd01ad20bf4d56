// Small misbehaving plug-ins for the probe's failure cases. One source, one
// behaviour per build, chosen by a FAKE_* definition.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <variant_shim/main_plugin.h>

#include "vst2/vst2_abi.h"

namespace {

std::intptr_t VST2_CALL Dispatch(Vst2Effect*, std::int32_t, std::int32_t, std::intptr_t, void*, float) { return 0; }

[[maybe_unused]] Vst2Effect MakeRecord(std::int32_t magic) {
  Vst2Effect effect{};
  effect.magic = magic;
  effect.dispatcher = &Dispatch;
  effect.numInputs = 1;
  effect.numOutputs = 1;
  return effect;
}

}  // namespace

#if defined(FAKE_WRONG_MAGIC)
// A record that is no VST 2 effect: its magic is the bytes "Nope".
VARIANT_SHIM_MAIN_EXPORT Vst2Effect* VSTPluginMain(Vst2HostCallback) {
  static Vst2Effect effect = MakeRecord(Vst2FourCC('N', 'o', 'p', 'e'));
  return &effect;
}
#elif defined(FAKE_NO_ENTRY)
// Exports a function, but neither VST 2 entry.
VARIANT_SHIM_MAIN_EXPORT int NotAnEntry() { return 1; }
#elif defined(FAKE_CRASH)
// Crashes in its entry, as a plug-in with a broken initialisation does.
VARIANT_SHIM_MAIN_EXPORT Vst2Effect* VSTPluginMain(Vst2HostCallback) {
  ::raise(SIGSEGV);
  return nullptr;
}
#elif defined(FAKE_HANG)
// Hangs in its initialiser, after starting a process of its own, and ignores
// the alarm that a scanner may set to end it. Where PROBE_FAKE_PIDS names a
// file, "<own pid> <helper's pid>" appears there once both run (written
// beside it, then renamed, so that a reader never sees half of it).
[[gnu::constructor]] void HangIgnoringTheAlarm() {
  ::signal(SIGALRM, SIG_IGN);
  const pid_t helper = ::fork();
  if (helper == 0) {
    // Holds none of the probe's streams, so that a surviving helper shows
    // as a process, not as a reader that waits for their end.
    const int null = ::open("/dev/null", O_RDWR);
    for (int stream = 0; stream <= 2; ++stream) ::dup2(null, stream);
    for (;;) ::pause();
  }
  if (const char* file = std::getenv("PROBE_FAKE_PIDS")) {
    const std::string partial = std::string(file) + ".partial";
    if (FILE* out = std::fopen(partial.c_str(), "w")) {
      std::fprintf(out, "%d %d\n", static_cast<int>(::getpid()), static_cast<int>(helper));
      std::fclose(out);
      std::rename(partial.c_str(), file);
    }
  }
  for (;;) ::pause();
}
VARIANT_SHIM_MAIN_EXPORT Vst2Effect* VSTPluginMain(Vst2HostCallback) { return nullptr; }
#elif defined(FAKE_LEAVES_HELPERS)
// Loads and hands over a valid effect, after starting two processes that
// hold the probe's error stream and never end: one in the child's process
// group, one that left it (setsid). Where PROBE_FAKE_PIDS names a file,
// "<own pid> <helper> <helper>" appears there, as the hanging fake writes it.
namespace {
pid_t Helper(bool leaveTheGroup) {
  const pid_t helper = ::fork();
  if (helper == 0) {
    if (leaveTheGroup) ::setsid();
    for (;;) ::pause();
  }
  return helper;
}
}  // namespace
[[gnu::constructor]] void StartHelpers() {
  const pid_t inGroup = Helper(false);
  const pid_t outside = Helper(true);
  if (const char* file = std::getenv("PROBE_FAKE_PIDS")) {
    const std::string partial = std::string(file) + ".partial";
    if (FILE* out = std::fopen(partial.c_str(), "w")) {
      std::fprintf(out, "%d %d %d\n", static_cast<int>(::getpid()), static_cast<int>(inGroup),
                   static_cast<int>(outside));
      std::fclose(out);
      std::rename(partial.c_str(), file);
    }
  }
}
VARIANT_SHIM_MAIN_EXPORT Vst2Effect* VSTPluginMain(Vst2HostCallback) {
  static Vst2Effect effect = MakeRecord(kVst2Magic);
  return &effect;
}
#elif defined(FAKE_MAIN_WITHOUT_QVPLUGINMAIN)
// A main plug-in that makes its plain variant but does not export the entry
// that shims call.
VARIANT_SHIM_MAIN_EXPORT Vst2Effect* VSTPluginMain(Vst2HostCallback) {
  static Vst2Effect effect = MakeRecord(kVst2Magic);
  return &effect;
}
#elif defined(FAKE_DEPENDENCY)
// A library that the next main plug-in needs and that is not where the loader
// looks for it.
VARIANT_SHIM_MAIN_EXPORT int FakeDependency() { return 7; }
#elif defined(FAKE_MAIN_WITH_MISSING_DEPENDENCY)
// A main plug-in that would make every variant, but cannot be loaded.
VARIANT_SHIM_MAIN_EXPORT int FakeDependency();
VARIANT_SHIM_MAIN_EXPORT void* VARIANT_SHIM_CDECL QVPluginMain(void*, std::uint32_t) {
  static Vst2Effect effect = MakeRecord(kVst2Magic);
  effect.numInputs = FakeDependency();
  return &effect;
}
#elif defined(FAKE_MAIN_MONO_ONLY)
// A main plug-in that makes the Mono variant only.
VARIANT_SHIM_MAIN_EXPORT void* VARIANT_SHIM_CDECL QVPluginMain(void*, std::uint32_t flags) {
  static Vst2Effect effect = MakeRecord(kVst2Magic);
  return flags == 1 ? &effect : nullptr;
}
#elif defined(FAKE_MAIN_TWINS)
// A main plug-in whose variants collide in a host: Mono has the main's
// effect name, SC has Mono's unique ID; Mono SC is distinct from all.
namespace {
std::intptr_t VST2_CALL DispatchNamed(Vst2Effect* effect, std::int32_t opcode, std::int32_t, std::intptr_t, void* ptr,
                                      float) {
  if (opcode == kVst2EffGetEffectName) std::strcpy(static_cast<char*>(ptr), static_cast<const char*>(effect->object));
  return 0;
}
Vst2Effect* Twin(std::uint32_t flags) {
  static const char* const kNames[4] = {"Twins", "Twins", "Twins SC", "Twins Mono SC"};
  static const std::int32_t kIds[4] = {Vst2FourCC('T', 'w', '0', '0'), Vst2FourCC('T', 'w', '0', '1'),
                                       Vst2FourCC('T', 'w', '0', '1'), Vst2FourCC('T', 'w', '0', '3')};
  static Vst2Effect effects[4];
  if (flags > 3) return nullptr;
  Vst2Effect& effect = effects[flags];
  effect = MakeRecord(kVst2Magic);
  effect.dispatcher = &DispatchNamed;
  effect.object = const_cast<char*>(kNames[flags]);
  effect.uniqueID = kIds[flags];
  return &effect;
}
}  // namespace
VARIANT_SHIM_MAIN_EXPORT void* VARIANT_SHIM_CDECL QVPluginMain(void*, std::uint32_t flags) { return Twin(flags); }
VARIANT_SHIM_MAIN_EXPORT Vst2Effect* VSTPluginMain(Vst2HostCallback) { return Twin(0); }
#else
#error "define one FAKE_* behaviour"
#endif
