#include <cstdint>

// Returns a value the test can recognise: the host value plus the flags.
extern "C" __attribute__((visibility("default"))) void* QVPluginMain(void* host, std::uint32_t flags) {
  return static_cast<char*>(host) + 0x1000 + flags;
}
