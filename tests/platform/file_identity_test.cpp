// IdentityOfFile, the same test on every system whose layer is ours: a file
// is known by every name that leads to it, by no name of another file, and a
// folder or a missing file has no identity. On Windows the UTF-8 path is
// converted by the call itself, so the non-ASCII rows check that conversion.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_identity.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using variant_shim::test::Scratch;
using variant_shim::test::WriteBytes;

const std::string kMusic = "M\xC3\xBCsik \xF0\x9F\x8E\xB9.dll";  // "Müsik 🎹.dll"

TEST(FileIdentity, OneFileByEveryNameAndNoOther) {
  Scratch scratch;
  WriteBytes(scratch.At("plug.dll"), "same bytes");
  WriteBytes(scratch.At("copy.dll"), "same bytes");
  WriteBytes(scratch.At(kMusic), "other bytes");
  fs::create_directories(scratch.Native("sub"));
  fs::create_hard_link(scratch.Native("plug.dll"), scratch.Native("link.dll"));
  fs::create_hard_link(scratch.Native(kMusic), scratch.Native("music-link.dll"));

  struct Case {
    std::string name;
    const char* file;  // which file the name leads to; null: none has an identity
  };
  const Case cases[] = {
      {"plug.dll", "plug"}, {"sub/../plug.dll", "plug"},
      {"link.dll", "plug"}, {"copy.dll", "copy"},  // the same bytes, another file
      {kMusic, "music"},    {"music-link.dll", "music"},
      {"sub", nullptr},     {"missing.dll", nullptr},
  };
  std::vector<std::optional<variant_shim::FileIdentity>> identities;
  for (const Case& c : cases) {
    identities.push_back(variant_shim::IdentityOfFile(scratch.At(c.name).c_str()));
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
