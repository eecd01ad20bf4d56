// What the Windows suites share: where the built fixture DLLs are, the lines
// the test host prints (those alike on every system in support/host_lines.h),
// and scratch scenes to copy DLLs into. Needs FIXTURE_PLUGINS defined, and
// variant_shim_test_support linked.
#pragma once

#include <windows.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/recording_main.h"
#include "support/host_lines.h"
#include "support/scratch.h"
#include "support/wide.h"

namespace variant_shim::test {

// A path as a Windows program takes it. The build's own paths are Unix ones
// in a cross build, which Wine shows as drive Z:; Windows' search order must
// never decide which DLL a bare or relative name loads.
inline std::string WindowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

inline const std::string kPlugins = WindowsPath(FIXTURE_PLUGINS);
inline const std::string kMainDll = kPlugins + "\\Fixture.dll";

// The built shim "<product> (<variant>).dll".
inline std::string BuiltShim(const std::string& variant, const std::string& product = "Fixture") {
  return kPlugins + "\\" + product + " (" + variant + ").dll";
}

// A copy of the built DLL `built` (a path) as <folder>/<name>.dll in
// `scene`; its path.
inline std::string CopyDll(const Scratch& scene, const std::string& built, const std::string& folder,
                           const std::string& name) {
  std::filesystem::create_directories(scene.Native(folder));
  const std::filesystem::path to = scene.Native(folder) / std::filesystem::u8path(name + ".dll");
  std::filesystem::copy_file(std::filesystem::u8path(built), to);
  return Scratch::Utf8(to);
}

// A scratch folder to arrange one case in, with copies of the built DLLs.
class Scene : public Scratch {
 public:
  // A copy of the built DLL `built` (a path) as <folder>/<name>.dll; its path.
  std::string Copy(const std::string& built, const std::string& folder, const std::string& name) const {
    return CopyDll(*this, built, folder, name);
  }
  // A copy of the built shim "Fixture (<variant>)" as <folder>/<name>.dll.
  std::string Shim(const std::string& variant, const std::string& folder = "", const std::string& name = "") const {
    return Copy(BuiltShim(variant), folder, name.empty() ? "Fixture (" + variant + ")" : name);
  }
  // A copy of the recording main plug-in as <folder>/Fixture.dll.
  std::string Main(const std::string& folder = "") const { return Copy(kMainDll, folder, "Fixture"); }
};

// A built DLL's bytes, for a test to damage on purpose: the fields a
// hostile DLL states, found through the file's own headers. Throws where
// the file lacks what is asked for, so that no case runs on an undamaged copy.
class PeBytes {
 public:
  explicit PeBytes(std::string bytes) : bytes_(std::move(bytes)) {
    const std::size_t pe = U32(0x3C);
    if (U32(pe) != 0x00004550) throw std::runtime_error("not a PE image");
    sections_ = U16(pe + 6);
    optional_ = pe + 24;
    sectionTable_ = optional_ + U16(pe + 20);
  }
  const std::string& Bytes() const { return bytes_; }

  std::uint32_t SizeOfImage() const { return U32(optional_ + 56); }

  // Where in the file the resource directory's data entry (RVA, size) of the
  // first language of resource `id` of type `type` lies.
  std::size_t ResourceDataEntry(std::uint16_t type, std::uint16_t id) const {
    const bool pe32Plus = U16(optional_) == 0x20B;
    const std::uint32_t rva = U32(optional_ + (pe32Plus ? 112 : 96) + 2 * 8);  // data directory 2
    const std::size_t root = FileOffset(rva);                                  // the directory of types
    const std::size_t ids = Subdirectory(root, Entry(root, type));
    const std::size_t languages = Subdirectory(root, Entry(ids, id));
    const std::uint32_t first = U32(languages + 16 + 4);  // the first entry's offset
    if (first & 0x80000000u) throw std::runtime_error("a directory where a data entry belongs");
    return root + first;
  }

  std::uint16_t U16(std::size_t at) const {
    Check(at, 2);
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes_[at]) |
                                      (static_cast<unsigned char>(bytes_[at + 1]) << 8));
  }
  std::uint32_t U32(std::size_t at) const { return U16(at) | (static_cast<std::uint32_t>(U16(at + 2)) << 16); }
  void Put32(std::size_t at, std::uint32_t value) {
    Check(at, 4);
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }

 private:
  void Check(std::size_t at, std::size_t size) const {
    if (at > bytes_.size() || size > bytes_.size() - at) throw std::runtime_error("read past the file");
  }
  std::size_t FileOffset(std::uint32_t rva) const {
    for (std::size_t i = 0; i < sections_; ++i) {
      const std::size_t section = sectionTable_ + 40 * i;
      const std::uint32_t start = U32(section + 12), size = U32(section + 16);
      if (rva >= start && rva - start < size) return U32(section + 20) + (rva - start);
    }
    throw std::runtime_error("an address outside every section");
  }
  // The offset field of the entry with id `id` in the directory at `dir`.
  std::size_t Entry(std::size_t dir, std::uint16_t id) const {
    const std::size_t count = U16(dir + 12) + U16(dir + 14);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t entry = dir + 16 + 8 * i;
      if (U32(entry) == id) return entry + 4;
    }
    throw std::runtime_error("no resource of that id");
  }
  std::size_t Subdirectory(std::size_t root, std::size_t offsetField) const {
    const std::uint32_t offset = U32(offsetField);
    if (!(offset & 0x80000000u)) throw std::runtime_error("a data entry where a directory belongs");
    return root + (offset & 0x7FFFFFFFu);
  }

  std::string bytes_;
  std::size_t sections_ = 0, optional_ = 0, sectionTable_ = 0;
};

}  // namespace variant_shim::test
