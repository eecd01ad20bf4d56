// The contract suite's fixtures on Windows: a bundle is a DLL, and a host
// loads it with LoadLibraryW by its full path.

#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "contract/bundle_factory.h"
#include "support/fixtures_windows.h"

namespace variant_shim::test::contract {

const unsigned kThisSystem = kWindows;
const char kBundleExtension[] = ".dll";
const char kForeignExport[] = "GetProcAddress";  // KERNEL32's, which the fixture imports

const LoadedFixture& Loaded() {
  static const LoadedFixture fixture = [] {
    const HMODULE module = LoadLibraryW(Wide(kMainDll).c_str());
    if (module == nullptr) throw std::runtime_error("the fixture does not load");
    return LoadedFixture{kMainDll, "com.example.variantshim.Fixture",
                         reinterpret_cast<const void*>(GetProcAddress(module, "QVPluginMain"))};
  }();
  return fixture;
}

namespace {

std::string CopyAsDll(const Scratch& scratch, const std::string& name) {
  std::filesystem::copy_file(std::filesystem::path(Wide(kMainDll)), scratch.Native(name + ".dll"));
  return scratch.At(name + ".dll");
}

}  // namespace

std::vector<Layout> Layouts() { return {{"DLL", CopyAsDll}}; }

}  // namespace variant_shim::test::contract
