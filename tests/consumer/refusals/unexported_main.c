/* A main plug-in whose QVPluginMain lacks VARIANT_SHIM_MAIN_EXPORT: under
   hidden visibility it is not exported. On Windows another function is
   dllexport'ed, so that the DLL exports only that one. */
#include <stdint.h>

#if defined(_WIN32)
__declspec(dllexport) int UnexportedMainOther(void) { return 0; }
#endif

void* QVPluginMain(void* host, uint32_t flags) { return (char*)host + flags; }
