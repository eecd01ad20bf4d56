// IdentityOfFile, the same test on every system whose layer is ours: a file
// is known by every name that leads to it, by no name of another file, and a
// folder or a missing file has no identity. On Windows the UTF-8 path is
// converted by the call itself, so the non-ASCII rows check that conversion.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_identity.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder of the system's own temporary folder, removed at scope exit.
class Scratch {
 public:
  Scratch() {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = fs::temp_directory_path() / ("variant-shim-identity-" + std::to_string(stamp));
    fs::create_directories(root_);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // `name` (UTF-8, "/" between components) under the folder, as UTF-8.
  std::string Utf8(const std::string& name) const { return (root_ / fs::u8path(name)).u8string(); }
  fs::path Path(const std::string& name) const { return root_ / fs::u8path(name); }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }

 private:
  fs::path root_;
};

const std::string kMusic = "M\xC3\xBCsik \xF0\x9F\x8E\xB9.dll";  // "Müsik 🎹.dll"

TEST(FileIdentity, OneFileByEveryNameAndNoOther) {
  Scratch scratch;
  scratch.Write("plug.dll", "same bytes");
  scratch.Write("copy.dll", "same bytes");
  scratch.Write(kMusic, "other bytes");
  fs::create_directories(scratch.Path("sub"));
  fs::create_hard_link(scratch.Path("plug.dll"), scratch.Path("link.dll"));
  fs::create_hard_link(scratch.Path(kMusic), scratch.Path("music-link.dll"));

  struct Case {
    std::string name;
    const char* file;  // which file the name leads to; null: none has an identity
  };
  const Case cases[] = {
      {"plug.dll", "plug"},
      {"sub/../plug.dll", "plug"},
      {"link.dll", "plug"},
      {"copy.dll", "copy"},  // the same bytes, another file
      {kMusic, "music"},
      {"music-link.dll", "music"},
      {"sub", nullptr},
      {"missing.dll", nullptr},
  };
  std::vector<std::optional<variant_shim::FileIdentity>> identities;
  for (const Case& c : cases) {
    identities.push_back(variant_shim::IdentityOfFile(scratch.Utf8(c.name).c_str()));
    EXPECT_EQ(identities.back().has_value(), c.file != nullptr) << c.name;
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    for (std::size_t j = i + 1; j < std::size(cases); ++j) {
      if (!identities[i] || !identities[j]) continue;
      EXPECT_EQ(*identities[i] == *identities[j], std::string(cases[i].file) == cases[j].file)
          << cases[i].name << " and " << cases[j].name;
    }
  }
}

}  // namespace
