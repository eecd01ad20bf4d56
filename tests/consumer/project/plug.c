/* The main plug-in, in C, against the installed header as a vendor writes
   it: its entry hands back a value the test recognises, the host value plus
   0x1000 plus the flags. */
#include <variant_shim/main_plugin.h>

VARIANT_SHIM_MAIN_EXPORT void* VARIANT_SHIM_CDECL QVPluginMain(void* host, uint32_t flags) {
  return (char*)host + 0x1000 + flags;
}
