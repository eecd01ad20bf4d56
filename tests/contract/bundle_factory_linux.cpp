// The contract suite's fixtures on Linux: a bundle is a folder, and a host
// loads a plug-in's executable with dlopen.

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "contract/bundle_factory.h"
#include "contract/folder_bundle.h"

namespace variant_shim::test::contract {

const unsigned kThisSystem = kLinux;
const char kBundleExtension[] = ".vst";
const char kForeignExport[] = "malloc";

const LoadedFixture& Loaded() {
  static const LoadedFixture fixture = [] {
    void* handle = ::dlopen(FIXTURE_MAIN_BINARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(std::string("the fixture does not load: ") + ::dlerror());
    return LoadedFixture{FIXTURE_BUNDLES "/Fixture.vst", "com.example.variantshim.Fixture",
                         ::dlsym(handle, "QVPluginMain")};
  }();
  return fixture;
}

// The file layout, a plain executable file as the bundle, is the second
// entry here once the layer takes it.
std::vector<Layout> Layouts() { return {{"folder", CopyAsFolderBundle}}; }

}  // namespace variant_shim::test::contract
