/*
 * Reads and writes whole files in binary mode, so that Windows translates no line endings and the
 * bytes stay exact.
 */
#include "support/scratch.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace variant_shim::test {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  // A file that did not open reads as already at its end, hence "".
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream failed, so this one check covers both steps.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace variant_shim::test
