// Loaded by the test host after the shim, for its exit-during command: the
// loader runs the destructors of objects loaded later after those of objects
// loaded earlier that do not depend on them, so this one runs after the
// shim's unload function, and only then lets the fault injector's held call
// go on.

#include <dlfcn.h>

namespace {
[[gnu::destructor]] void LetTheHeldCallGoOn() {
  if (auto release = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "VariantShimReleaseHeldCall"))) release();
}
}  // namespace
