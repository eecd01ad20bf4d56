// Scratch folders under the user's temporary folder, made and removed with
// the Windows calls themselves: std::filesystem's cannot remove names deeper
// than MAX_PATH, which the long-path cases make.

#include <windows.h>

#include <stdexcept>
#include <string>

#include "support/scratch.h"

namespace variant_shim::test {

namespace {

void RemoveTree(const std::wstring& folder) {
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

}  // namespace

Scratch::Scratch() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("no temporary folder");
  // Process ids are reused at once, and a folder may outlive a process that
  // crashed: only a folder this call creates is taken.
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    const std::wstring base = std::wstring(temp, length) + L"variant-shim-test-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()) + L"-" +
                              std::to_wstring(attempt);
    if (CreateDirectoryW(base.c_str(), nullptr)) {
      root_ = base;
      path_ = Utf8(root_);
      return;
    }
  }
  throw std::runtime_error("no scratch folder could be made");
}

Scratch::~Scratch() { RemoveTree(root_.wstring()); }

}  // namespace variant_shim::test
