// The contract suite's fixtures on Apple: a bundle is a folder, and a host
// opens a plug-in with CFBundleCreate and loads its executable through the
// bundle, keeping its reference, so that CoreFoundation knows the bundle as
// the shim's lookup finds it in a host.

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "contract/bundle_factory.h"
#include "contract/folder_bundle.h"
#include "platform/corefoundation.h"

namespace variant_shim::test::contract {

const unsigned kThisSystem = kApple;
const char kBundleExtension[] = ".vst";
const char kForeignExport[] = "malloc";

const LoadedFixture& Loaded() {
  static const LoadedFixture fixture = [] {
    const std::string path = FIXTURE_BUNDLES "/Fixture.vst";
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()), true);
    CFBundleRef bundle = url != nullptr ? CFBundleCreate(kCFAllocatorDefault, url) : nullptr;
    if (url != nullptr) CFRelease(url);
    if (bundle == nullptr || !CFBundleLoadExecutable(bundle)) throw std::runtime_error("the fixture does not load");
    // The image is loaded already: dlopen gives its handle, as the loader
    // knows it.
    void* handle = ::dlopen(FIXTURE_MAIN_BINARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(std::string("no handle of the fixture: ") + ::dlerror());
    return LoadedFixture{path, "com.example.variantshim.Fixture", ::dlsym(handle, "QVPluginMain")};
  }();
  return fixture;
}

std::vector<Layout> Layouts() { return {{"folder", CopyAsFolderBundle}}; }

}  // namespace variant_shim::test::contract
