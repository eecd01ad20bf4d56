// The contract suite's fixtures on Linux: a bundle is a folder, or in the
// file layout one .so file, and a host loads a plug-in's executable with
// dlopen.

#include <dlfcn.h>

#include <filesystem>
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

namespace {

// A file bundle `name`.so under `scratch`: a copy of a file-layout shim,
// which keeps its identifier note as a DLL keeps its version resource. Only a
// file that carries the note is a bundle of its own code (CreateBundleHoldingCode),
// so the copy is a shim's, not the fixture main's.
std::string CopyAsFileBundle(const Scratch& scratch, const std::string& name) {
  const std::string file = name + ".so";
  std::filesystem::copy_file(FIXTURE_FILE_SHIM, scratch.Native(file));
  return scratch.At(file);
}

}  // namespace

std::vector<Layout> Layouts() { return {{"folder", CopyAsFolderBundle}, {"file", CopyAsFileBundle}}; }

}  // namespace variant_shim::test::contract
