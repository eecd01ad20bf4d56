// What the shim's lookup relies on from each platform operation, held
// against the layer of the system this is built for: our own on Linux and on
// Windows (run under Wine), CoreFoundation itself on a Mac (test-macos), so
// that a first run there shows whether our layers answer as CoreFoundation
// does. The fixtures come from the system's factory (bundle_factory.h).
//
// A check whose answer differs by system names the systems it holds on
// (kOurLayers, kWindows, ...) and gives the other systems' answer, or, where
// CoreFoundation documents none, checks it on our layers only and says why.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include "contract/bundle_factory.h"
#include "platform/corefoundation.h"
#include "platform/own_bundle.h"
#include "platform/owned.h"
#include "support/cf_calls.h"

namespace variant_shim::test::contract {

// A layout by its name in a test's listing.
void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

}  // namespace variant_shim::test::contract

namespace {

using namespace variant_shim::test;
using namespace variant_shim::test::contract;
using variant_shim::Owned;

// Loaded before any test, so that the copies which tests load later come
// after it in the loader's list, where a layer looks for an identifier.
class LoadFixtureFirst : public ::testing::Environment {
 public:
  void SetUp() override { Loaded(); }
};
[[maybe_unused]] ::testing::Environment* const kLoadFixtureFirst =
    ::testing::AddGlobalTestEnvironment(new LoadFixtureFirst);

// As the lookup makes the main bundle's location: marked as a folder, on
// every system.
CFURLRef Url(const std::string& path) {
  return CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()),
                                                 static_cast<CFIndex>(path.size()), true);
}

std::string PathOf(CFURLRef url) {
  UInt8 buffer[4096];
  if (url == nullptr || !CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer)) return "<none>";
  return reinterpret_cast<const char*>(buffer);
}

// Code of this test program, which lies in no bundle's executable folder.
void CodeOfTheTestProgram() {}

// The loaded fixture's bundle as the lookup finds the shim's: by identifier,
// under the get rule.
CFBundleRef FixtureBundle() {
  const Owned<CFStringRef> identifier(String(Loaded().identifier));
  return CFBundleGetBundleWithIdentifier(identifier.get());
}

TEST(Strings, EveryByteThatWindowsLatin1DefinesGivesAString) {
  for (int byte = 1; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const char text[2] = {static_cast<char>(byte), 0};
    const Owned<CFStringRef> string(String(text));
    const bool undefined = byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
    if (!undefined) {
      ASSERT_NE(string.get(), nullptr);
      // A new object, owned by the caller alone. CoreFoundation may share
      // one string among callers, or give one that holds no count at all.
      if (On(kOurLayers)) {
        EXPECT_EQ(CFGetRetainCount(string.get()), 1);
      }
    } else if (On(kOurLayers)) {
      // The five bytes the code page leaves undefined have no character
      // here; CoreFoundation documents no answer for them.
      EXPECT_EQ(string.get(), nullptr);
    }
  }
  // An undefined byte after a defined one fails the whole string in our
  // layers: no string is made of the bytes before it.
  if (On(kOurLayers)) {
    const Owned<CFStringRef> undefinedLast(String("a\x81"));
    EXPECT_EQ(undefinedLast.get(), nullptr);
  }
  // Our layers convert Windows Latin-1 only, the one encoding the lookup
  // uses; CoreFoundation converts UTF-8 too.
  const Owned<CFStringRef> utf8(CFStringCreateWithCString(kCFAllocatorDefault, "x", 0x08000100));
  EXPECT_EQ(utf8.get() != nullptr, On(kApple));
}

// The get rule: a bundle found by identifier is not the caller's, and the
// same object comes back each time. The copy rule beside it: creating the
// same bundle again gives the caller one more reference, and releasing that
// one leaves the bundle as it was found.
TEST(GetAndCopyRules, ABundleFoundByIdentifierIsNotTheCallers) {
  CFBundleRef bundle = FixtureBundle();
  ASSERT_NE(bundle, nullptr);
  const CFIndex held = CFGetRetainCount(bundle);
  // Ours: the process's one reference. CoreFoundation's own tables and the
  // host's CFBundleCreate hold some more.
  if (On(kOurLayers)) {
    EXPECT_EQ(held, 1);
  }
  EXPECT_EQ(FixtureBundle(), bundle);
  EXPECT_EQ(CFGetRetainCount(bundle), held);
  {
    const Owned<CFURLRef> url(Url(Loaded().path));
    const Owned<CFBundleRef> again(CFBundleCreate(kCFAllocatorDefault, url.get()));
    EXPECT_EQ(again.get(), bundle);
    EXPECT_EQ(CFGetRetainCount(bundle), held + 1);
  }
  EXPECT_EQ(CFGetRetainCount(bundle), held);
  EXPECT_EQ(FixtureBundle(), bundle);

  // A copied location is the caller's own, and the bundle keeps its count.
  const Owned<CFURLRef> location(CFBundleCopyBundleURL(bundle));
  ASSERT_NE(location.get(), nullptr);
  if (On(kOurLayers)) {
    EXPECT_EQ(CFGetRetainCount(location.get()), 1);
  }
  EXPECT_EQ(CFGetRetainCount(bundle), held);
}

TEST(Identifiers, NullWhereNoLoadedBundleDeclaresTheWholeIdentifier) {
  for (const std::string& identifier :
       {std::string("com.example.none"), std::string("com.example.variantshim"), Loaded().identifier + ".x"}) {
    const Owned<CFStringRef> string(String(identifier));
    ASSERT_NE(string.get(), nullptr);
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(string.get()), nullptr) << identifier;
  }
}

// The path the lookup reads its tag from: absolute, written with its
// terminating zero where that fits, refused where it does not.
TEST(Paths, WrittenWithTheirZeroOrRefused) {
  CFBundleRef bundle = FixtureBundle();
  ASSERT_NE(bundle, nullptr);
  const Owned<CFURLRef> location(CFBundleCopyBundleURL(bundle));
  ASSERT_NE(location.get(), nullptr);
  const std::string path = Loaded().path;
  EXPECT_EQ(PathOf(location.get()), path);

  const auto size = static_cast<CFIndex>(path.size());
  std::string buffer(path.size() + 8, 'x');
  auto* bytes = reinterpret_cast<UInt8*>(buffer.data());
  EXPECT_TRUE(CFURLGetFileSystemRepresentation(location.get(), true, bytes, size + 1));
  EXPECT_EQ(buffer.substr(0, path.size()), path);
  EXPECT_EQ(buffer[path.size()], '\0');

  buffer.assign(path.size() + 8, 'x');
  EXPECT_FALSE(CFURLGetFileSystemRepresentation(location.get(), true, bytes, size));
  // Ours also leave an empty string; CoreFoundation promises only false.
  if (On(kOurLayers)) {
    EXPECT_EQ(buffer[0], '\0');
  }

  // A relative path is taken against the working directory.
  const std::filesystem::path relative = std::filesystem::u8path("some/where").make_preferred();
  const Owned<CFURLRef> url(Url(relative.u8string()));
  EXPECT_EQ(PathOf(url.get()), (std::filesystem::current_path() / relative).u8string());

  // No byte string with a zero inside names a file; CoreFoundation
  // documents no answer for one.
  if (On(kOurLayers)) {
    EXPECT_EQ(Url(std::string("/a\0b", 4)), nullptr);
  }
}

// What CFBundleCreate makes of what lies at a path, the bundle layouts apart
// (LayoutContract below): a missing folder never gives a bundle; a plain file
// gives one where a bundle may be a file (Windows, and Linux's file layout),
// and a folder only where a bundle is a folder; neither has an entry to find.
TEST(Create, OnlyWhatIsThereAsABundleOfTheSystemGivesOne) {
  const std::string name = std::string("Bundle") + kBundleExtension;
  struct Row {
    const char* what;
    void (*make)(const Scratch& scratch, const std::string& name);
    unsigned bundleOn;
  };
  const Row rows[] = {
      {"nothing there", [](const Scratch&, const std::string&) {}, 0},
      {"a plain file", [](const Scratch& s, const std::string& n) { WriteBytes(s.At(n), "not a plug-in"); },
       kWindows | kLinux},
      {"an empty folder",
       [](const Scratch& s, const std::string& n) { std::filesystem::create_directory(s.Native(n)); }, kLinux | kApple},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Scratch scratch;
    row.make(scratch, name);
    const Owned<CFURLRef> url(Url(scratch.At(name)));
    ASSERT_NE(url.get(), nullptr);
    const Owned<CFBundleRef> bundle(CFBundleCreate(kCFAllocatorDefault, url.get()));
    EXPECT_EQ(bundle.get() != nullptr, On(row.bundleOn));
    if (bundle.get() != nullptr) {
      EXPECT_EQ(Lookup(bundle.get(), "QVPluginMain"), nullptr);
    }
  }
}

// The two own-bundle calls on the loaded fixture, whose code the loader
// mapped from the bundle's executable.
TEST(OwnBundle, TheFixturesCodeLiesInItsBundleAndNoOther) {
  CFBundleRef bundle = FixtureBundle();
  ASSERT_NE(bundle, nullptr);
  const void* const entry = Loaded().entry;
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(Lookup(bundle, "QVPluginMain"), entry);
  EXPECT_TRUE(variant_shim::BundleHoldsCode(bundle, entry));
  const void* const ownCode = reinterpret_cast<const void*>(&CodeOfTheTestProgram);
  EXPECT_FALSE(variant_shim::BundleHoldsCode(bundle, ownCode));

  // The bundle made around the code is the one already known, and one
  // reference of it is the caller's.
  const CFIndex held = CFGetRetainCount(bundle);
  {
    const Owned<CFBundleRef> holding(variant_shim::CreateBundleHoldingCode(entry));
    EXPECT_EQ(holding.get(), bundle);
    EXPECT_EQ(CFGetRetainCount(bundle), held + 1);
  }
  EXPECT_EQ(CFGetRetainCount(bundle), held);

  // The test program's own file: in no bundle where a bundle is a folder; on
  // Windows every module is a bundle of its own file.
  const Owned<CFBundleRef> program(variant_shim::CreateBundleHoldingCode(ownCode));
  EXPECT_EQ(program.get() != nullptr, On(kWindows));
  if (program.get() != nullptr) {
    EXPECT_TRUE(variant_shim::BundleHoldsCode(program.get(), ownCode));
  }
}

class LayoutContract : public ::testing::TestWithParam<Layout> {};

// A copy of the fixture in each layout: a bundle of its own, which holds its
// own code once the lookup has loaded it, and never the fixture's.
TEST_P(LayoutContract, ACopyIsABundleOfItsOwn) {
  Scratch scratch;
  const std::string path = GetParam().copy(scratch, "Copy");
  const Owned<CFURLRef> url(Url(path));
  ASSERT_NE(url.get(), nullptr);
  CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url.get());
  ASSERT_NE(bundle, nullptr);
  EXPECT_NE(bundle, FixtureBundle());
  const CFIndex created = CFGetRetainCount(bundle);
  if (On(kOurLayers)) {
    EXPECT_EQ(created, 1);  // a bundle no one held before
  }
  {
    const Owned<CFBundleRef> again(CFBundleCreate(kCFAllocatorDefault, url.get()));
    EXPECT_EQ(again.get(), bundle);
    EXPECT_EQ(CFGetRetainCount(bundle), created + 1);
  }
  EXPECT_FALSE(variant_shim::BundleHoldsCode(bundle, Loaded().entry));  // the same bytes, another file

  // Names it does not export give null: one nothing exports, and, on our
  // layers, one another library of the process exports. CoreFoundation looks
  // a name up with dlsym on the bundle's image, which also searches the
  // libraries the image depends on, the C library among them.
  EXPECT_EQ(Lookup(bundle, "NoSuchFunction"), nullptr);
  if (On(kOurLayers)) {
    EXPECT_EQ(Lookup(bundle, kForeignExport), nullptr);
  }
  const void* const entry = Lookup(bundle, "QVPluginMain");
  ASSERT_NE(entry, nullptr);
  EXPECT_NE(entry, Loaded().entry);
  EXPECT_TRUE(variant_shim::BundleHoldsCode(bundle, entry));
  EXPECT_FALSE(variant_shim::BundleHoldsCode(FixtureBundle(), entry));
  {
    const Owned<CFBundleRef> holding(variant_shim::CreateBundleHoldingCode(entry));
    EXPECT_EQ(holding.get(), bundle);
  }

  // The location copied from the bundle is the caller's: it outlives the
  // bundle's last reference, as the lookup's shim location does.
  const Owned<CFURLRef> location(CFBundleCopyBundleURL(bundle));
  CFRelease(bundle);
  EXPECT_EQ(PathOf(location.get()), path);
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, LayoutContract, ::testing::ValuesIn(Layouts()),
                         [](const ::testing::TestParamInfo<Layout>& layout) { return std::string(layout.param.name); });

}  // namespace
