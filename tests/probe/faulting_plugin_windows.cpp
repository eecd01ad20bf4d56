// Plug-in DLLs that fail as no loader can tell beforehand, for the probe on
// Windows: one crashes in its entry (a real access violation, as a broken
// plug-in faults; raise() would only end the process), one hangs there.
// One source, one behaviour per build, chosen by a FAULT_* definition.

#include <windows.h>

#include <cstdint>

#include <variant_shim/main_plugin.h>

#if defined(FAULT_CRASH)
VARIANT_SHIM_MAIN_EXPORT void* VSTPluginMain(void*) {
  // An address the compiler cannot prove null, so that the store is made.
  volatile std::uintptr_t address = 8;
  *reinterpret_cast<volatile int*>(address) = 1;
  return nullptr;
}
#elif defined(FAULT_HANG)
VARIANT_SHIM_MAIN_EXPORT void* VSTPluginMain(void*) {
  for (;;) Sleep(INFINITE);
}
#else
#error "define one FAULT_* behaviour"
#endif
