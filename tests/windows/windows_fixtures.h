// What the Windows suites share: where the built fixture DLLs are, the lines
// the test host prints (those alike on every system in support/host_lines.h),
// and scratch scenes to copy DLLs into. Needs FIXTURE_PLUGINS defined.
#pragma once

#include <windows.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/recording_main.h"
#include "support/host_lines.h"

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

inline std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

inline const std::string kPlugins = WindowsPath(FIXTURE_PLUGINS);
inline const std::string kMainDll = kPlugins + "\\Fixture.dll";

// The built shim "<product> (<variant>).dll".
inline std::string BuiltShim(const std::string& variant, const std::string& product = "Fixture") {
  return kPlugins + "\\" + product + " (" + variant + ").dll";
}

// A fresh folder under the temporary folder to arrange one case in, removed
// with everything in it at scope exit. Paths are UTF-8, folders relative.
// Throws where no folder can be made, so that no case runs elsewhere.
class Scene {
 public:
  Scene() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) throw std::runtime_error("no temporary folder");
    // Process ids are reused at once, and a folder may outlive a process
    // that crashed: only a folder this call creates is taken.
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
      const std::wstring base = std::wstring(temp, length) + L"variant-shim-test-" +
                                std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()) +
                                L"-" + std::to_wstring(attempt);
      if (CreateDirectoryW(base.c_str(), nullptr)) {
        root_ = base;
        return;
      }
    }
    throw std::runtime_error("no scene folder could be made");
  }
  ~Scene() { RemoveTree(root_.wstring()); }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  std::filesystem::path At(const std::string& relative) const {
    return relative.empty() ? root_ : root_ / std::filesystem::path(Wide(relative));
  }
  static std::string Utf8(const std::filesystem::path& path) {
    const std::wstring wide = path.wstring();
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr,
                        nullptr);
    return utf8;
  }
  std::string Path(const std::string& relative = "") const { return Utf8(At(relative)); }

  // A copy of the built DLL `built` (a path) as <folder>/<name>.dll; its path.
  std::string Copy(const std::string& built, const std::string& folder, const std::string& name) const {
    std::filesystem::create_directories(At(folder));
    const std::filesystem::path to = At(folder) / std::filesystem::path(Wide(name + ".dll"));
    std::filesystem::copy_file(std::filesystem::path(Wide(built)), to);
    return Utf8(to);
  }
  // A copy of the built shim "Fixture (<variant>)" as <folder>/<name>.dll.
  std::string Shim(const std::string& variant, const std::string& folder = "", const std::string& name = "") const {
    return Copy(BuiltShim(variant), folder, name.empty() ? "Fixture (" + variant + ")" : name);
  }
  // A copy of the recording main plug-in as <folder>/Fixture.dll.
  std::string Main(const std::string& folder = "") const { return Copy(kMainDll, folder, "Fixture"); }

 private:
  // Removes `folder` and all in it with the Windows calls themselves, which
  // std::filesystem's cannot do here for names deeper than MAX_PATH.
  static void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveTree(path);
        } else {
          DeleteFileW(path.c_str());
        }
      } while (FindNextFileW(find, &entry));
      FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
  }

  std::filesystem::path root_;
};

}  // namespace variant_shim::test
