// The demo product built for Windows, loaded as a Windows host loads it: the
// main DLL and its three shims each hand over the effect of their variant,
// through VSTPluginMain and through the older entry `main`.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "demo/demo_plugin.h"
#include "vst2/vst2_abi.h"
#include "support/fixtures_windows.h"

using namespace variant_shim::test;

namespace {

std::intptr_t VST2_CALL Host(Vst2Effect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
  return opcode == kVst2HostVersion ? kVst2Version : 0;
}

struct DemoCase {
  const char* dll;
  std::uint32_t flags;
  const char* name;
  std::int32_t inputs;
  std::int32_t outputs;
};

TEST(Demo, EachDllHandsTheHostTheEffectOfItsVariant) {
  const std::string folder = WindowsPath(DEMO_VST_DIR);
  for (const DemoCase& c :
       {DemoCase{"Demo.dll", 0, "Demo", 2, 2}, DemoCase{"Demo (Mono).dll", 1, "Demo (Mono)", 1, 1},
        DemoCase{"Demo (SC).dll", 2, "Demo (SC)", 4, 2}, DemoCase{"Demo (Mono SC).dll", 3, "Demo (Mono SC)", 2, 1}}) {
    SCOPED_TRACE(c.dll);
    const HMODULE module = LoadLibraryW(Wide(folder + "\\" + c.dll).c_str());
    ASSERT_NE(module, nullptr);
    for (const char* entry : {"VSTPluginMain", "main"}) {
      SCOPED_TRACE(entry);
      void* const proc = reinterpret_cast<void*>(GetProcAddress(module, entry));
      if (c.flags == 0 && std::strcmp(entry, "main") == 0) {
        EXPECT_EQ(proc, nullptr);  // the main plug-in exports only its two entries
        continue;
      }
      ASSERT_NE(proc, nullptr);
      Vst2Effect* effect = reinterpret_cast<Vst2PluginMainProc>(proc)(&Host);
      ASSERT_NE(effect, nullptr);
      EXPECT_EQ(effect->magic, kVst2Magic);
      EXPECT_EQ(effect->uniqueID, kDemoUniqueIDs[c.flags]);
      EXPECT_EQ(effect->numInputs, c.inputs);
      EXPECT_EQ(effect->numOutputs, c.outputs);
      char name[kVst2MaxEffectNameLength + 1] = {};
      effect->dispatcher(effect, kVst2EffGetEffectName, 0, 0, name, 0.0f);
      EXPECT_STREQ(name, c.name);
      effect->dispatcher(effect, kVst2EffClose, 0, 0, nullptr, 0.0f);
    }
  }
}

}  // namespace
