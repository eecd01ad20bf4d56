// A scratch folder to arrange one case in, on every system the tests run on:
// a fresh folder of the temporary folder, removed with all in it at scope
// exit. Names are UTF-8 and relative to it; its own path holds no
// parentheses, which would read as a variant tag. The constructor throws
// where no folder can be made, so that no case runs anywhere else.
#pragma once

#include <filesystem>
#include <string>

namespace variant_shim::test {

class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // The folder, UTF-8.
  const std::string& path() const { return path_; }
  // `relative` under the folder (the folder itself for ""), UTF-8.
  std::string At(const std::string& relative) const { return Utf8(Native(relative)); }
  // The same path as the file system calls take it: std::filesystem converts
  // it to UTF-16 on Windows.
  std::filesystem::path Native(const std::string& relative = "") const {
    return relative.empty() ? root_ : root_ / std::filesystem::u8path(relative);
  }
  static std::string Utf8(const std::filesystem::path& path) { return path.u8string(); }

 private:
  std::filesystem::path root_;
  std::string path_;
};

// The bytes of the file at `path` (UTF-8), "" where it cannot be read; and
// the file written with `bytes`, replacing what it held. WriteBytes throws
// where the file cannot be written, so that no case runs on a file it did
// not make.
std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

}  // namespace variant_shim::test
