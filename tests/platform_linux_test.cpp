// What only the Linux layer does: its folding of paths, its bundle layout,
// the file the loader mapped, its Info.plist reader, and the blocks it frees
// when an allocation fails. What the lookup relies on from every system's
// layer is the contract suite's (contract/platform_contract_test.cpp).

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/bundle_layout.h"
#include "platform/corefoundation.h"
#include "platform/linux/info_plist.h"
#include "platform/linux/mapped_file.h"
#include "support/counting_new.h"
#include "support/nested_plist.h"
#include "support/scratch.h"

using namespace variant_shim::test;

namespace fs = std::filesystem;

namespace {

std::string PathOf(CFURLRef url) {
  UInt8 buffer[4096];
  if (!CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer)) return "<none>";
  return reinterpret_cast<const char*>(buffer);
}

CFURLRef URLFor(const std::string& path) {
  return CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()),
                                                 static_cast<CFIndex>(path.size()), true);
}


TEST(CFString, NoTextGivesNull) {
  EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, nullptr, kCFStringEncodingWindowsLatin1), nullptr);
}

// Folded by name, so that a tag in a folder reached through a link stays;
// every byte kept as given.
TEST(CFURL, DotsAndSlashesAreFoldedAndBytesKept) {
  CFURLRef url = URLFor("/a/./b//c/../d\xFF/");
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(PathOf(url), "/a/b/d\xFF");
  CFRelease(url);
}

// The fixture main bundle, loaded into this process as a host would load it.
class LoadedBundle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { handle_ = dlopen(FIXTURE_MAIN_BINARY, RTLD_NOW | RTLD_LOCAL); }
  static void* handle_;
};
void* LoadedBundle::handle_ = nullptr;

// What the loader mapped: the very file, named by its current path, in both
// readings where the path holds what /proc/self/maps writes for a line feed;
// nothing where no file is mapped, or the file has no current name.
TEST_F(LoadedBundle, TheMappedFileIsTheFileTheLoaderOpened) {
  ASSERT_NE(handle_, nullptr) << dlerror();
  const std::optional<variant_shim::MappedFile> main = variant_shim::MappedFileAt(dlsym(handle_, "QVPluginMain"));
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->identity, variant_shim::IdentityOfFile(FIXTURE_MAIN_BINARY));
  EXPECT_EQ(main->names, std::vector<std::string>{fs::canonical(FIXTURE_MAIN_BINARY).string()});

  int onTheStack = 0;
  const auto onTheHeap = std::make_unique<int>(0);
  EXPECT_FALSE(variant_shim::MappedFileAt(&onTheStack).has_value());
  EXPECT_FALSE(variant_shim::MappedFileAt(onTheHeap.get()).has_value());

  Scratch dir;
  const std::string folder = fs::canonical(dir.path()).string() + "/a\nb";
  fs::create_directory(folder);
  fs::copy_file(FIXTURE_MAIN_BINARY, folder + "/copy.so");
  void* copy = dlopen((folder + "/copy.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(copy, nullptr) << dlerror();
  const void* copyCode = dlsym(copy, "QVPluginMain");
  const std::optional<variant_shim::MappedFile> mapped = variant_shim::MappedFileAt(copyCode);
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(mapped->identity, variant_shim::IdentityOfFile((folder + "/copy.so").c_str()));
  const std::string written = fs::canonical(dir.path()).string() + "/a\\012b/copy.so";
  EXPECT_EQ(mapped->names, (std::vector<std::string>{written, folder + "/copy.so"}));

  fs::remove(folder + "/copy.so");  // " (deleted)"
  EXPECT_FALSE(variant_shim::MappedFileAt(copyCode).has_value());
  dlclose(copy);
}

// The two places where a failed allocation used to lose what was made
// before it: the URL copied from a bundle, and realpath(3)'s buffer. Every
// operator new of this program is counted, and one made to fail
// (support/counting_new.h).
TEST(AllocationFailure, CopyBundleURLFreesTheURLWhenThePathCannotBeCopied) {
  CFURLRef url = URLFor(std::string(FIXTURE_BUNDLES) + "/Fixture.vst");
  CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
  CFRelease(url);
  ASSERT_NE(bundle, nullptr);
  const long live = LiveNews();
  gFailCountdown = 2;  // the URL object, then its copy of the folder's path
  EXPECT_EQ(CFBundleCopyBundleURL(bundle), nullptr);
  EXPECT_EQ(gFailCountdown, 0);
  EXPECT_EQ(LiveNews(), live);
  CFRelease(bundle);
}

TEST(AllocationFailure, FolderThroughLinksFreesRealpathsBufferWhenTheFolderCannotBeCopied) {
  // A bundle whose path is longer than any block malloc keeps in its
  // per-thread cache, so that the heap's figure shows whether realpath's
  // buffer for it is given back; the host points at a link to its binary.
  Scratch dir;
  std::string folder = dir.path();
  for (int i = 0; i < 6; ++i) folder += "/" + std::string(200, 'd');
  const std::string machine = variant_shim::ExecutableFolderName();
  fs::create_directories(folder + "/B.vst/Contents/" + machine);
  std::ofstream(folder + "/B.vst/Contents/" + machine + "/B.so") << "x";
  const std::string name = dir.path() + "/link.so";
  fs::create_symlink(folder + "/B.vst/Contents/" + machine + "/B.so", name);
  using variant_shim::FolderRule;
  ASSERT_EQ(variant_shim::LoadedBundleFolder(name, FolderRule::kThroughLinks, machine), folder + "/B.vst");

  const auto failingCall = [&] {
    gFailCountdown = 1;  // the folder's path, made from realpath's buffer
    bool threw = false;
    try {
      variant_shim::LoadedBundleFolder(name, FolderRule::kThroughLinks, machine);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(gFailCountdown, 0);
  };
  failingCall();  // once first, so that the exception's own block is cached
  const std::size_t heap = mallinfo2().uordblks;
  failingCall();
  EXPECT_EQ(mallinfo2().uordblks, heap);
}

TEST(CFBundle, ExecutableNamedAfterTheFolderWithoutCFBundleExecutable) {
  Scratch dir;
  const std::string folder = dir.path() + "/Copy.vst";
  fs::create_directories(folder + "/Contents/" BUNDLE_MACHINE_FOLDER);
  fs::copy_file(FIXTURE_MAIN_BINARY, folder + "/Contents/" BUNDLE_MACHINE_FOLDER "/Copy.so");
  CFURLRef url = URLFor(folder);
  CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
  ASSERT_NE(bundle, nullptr);
  CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, "QVPluginMain", kCFStringEncodingWindowsLatin1);
  EXPECT_NE(CFBundleGetFunctionPointerForName(bundle, name), nullptr);
  CFRelease(name);
  CFRelease(bundle);
  CFRelease(url);
}

std::string Repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// clang-format off
struct PlistCase {
  const char* what;
  std::string document;
  std::optional<std::string> identifier;
};

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

const PlistCase kPlists[] = {
    {"plain", kHead + "<dict><key>CFBundleIdentifier</key><string>com.x.P (Mono).Vst.1</string></dict></plist>\n",
     "com.x.P (Mono).Vst.1"},
    {"entities, CDATA, comments, nested values",
     kHead + "<dict>\n\t<!-- c --><key>A</key><array><string>s</string><dict><key>CFBundleIdentifier</key>"
             "<string>inner</string></dict><true/></array>\n"
             "<key>CFBundleIdentifier</key>\n<string>a&amp;b&lt;&#x00FC;&#252;<![CDATA[<c>]]></string>"
             "<key>N</key><integer>3</integer></dict></plist>",
     "a&b<\xC3\xBC\xC3\xBC<c>"},
    {"empty string", kHead + "<dict><key>CFBundleIdentifier</key><string/></dict></plist>", ""},
    {"key missing", kHead + "<dict><key>Other</key><string>x</string></dict></plist>", std::nullopt},
    {"not a string", kHead + "<dict><key>CFBundleIdentifier</key><integer>1</integer></dict></plist>", std::nullopt},
    {"empty root dict", kHead + "<dict/></plist>", std::nullopt},
    {"empty file", "", std::nullopt},
    {"binary property list", std::string("bplist00\xD1\x01\x02", 11), std::nullopt},
    {"truncated", kHead + "<dict><key>CFBundleIdentifier</key><string>com.x", std::nullopt},
    {"no closing plist", kHead + "<dict><key>CFBundleIdentifier</key><string>x</string></dict>", std::nullopt},
    {"trailing garbage", kHead + "<dict><key>CFBundleIdentifier</key><string>x</string></dict></plist>junk",
     std::nullopt},
    {"mismatched end tag", kHead + "<dict><key>CFBundleIdentifier</key><string>x</key></dict></plist>", std::nullopt},
    {"NUL byte in a string",
     kHead + std::string("<dict><key>CFBundleIdentifier</key><string>a\0b</string></dict></plist>", 70),
     std::nullopt},
    {"NUL byte in CDATA",
     kHead + std::string("<dict><key>CFBundleIdentifier</key><string><![CDATA[a\0b]]></string></dict></plist>", 82),
     std::nullopt},
    {"unknown entity", kHead + "<dict><key>CFBundleIdentifier</key><string>&nbsp;</string></dict></plist>",
     std::nullopt},
    {"unterminated comment", kHead + "<!-- <dict></dict></plist>", std::nullopt},
    {"root is an array", kHead + "<array><string>x</string></array></plist>", std::nullopt},
    {"nesting too deep", kHead + "<dict><key>k</key>" + Repeat("<array>", 100) + Repeat("</array>", 100) +
                             "</dict></plist>",
     std::nullopt},
    {"deepest nesting accepted", kHead + "<dict>" + NestedEntry(kDeepestAcceptedNesting) +
                                     "<key>CFBundleIdentifier</key><string>x</string></dict></plist>",
     "x"},
    {"one level deeper", kHead + "<dict>" + NestedEntry(kDeepestAcceptedNesting + 1) +
                             "<key>CFBundleIdentifier</key><string>x</string></dict></plist>",
     std::nullopt},
};
// clang-format on

TEST(InfoPlist, TableOfDocuments) {
  for (const PlistCase& c : kPlists) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(variant_shim::FindInfoPlistString(c.document, "CFBundleIdentifier"), c.identifier);
  }
}

// A file that is not there is told from one that is there but is not read.
TEST(InfoPlist, FilesAreReadMissingOrUnreadable) {
  using File = variant_shim::InfoPlistString::File;
  Scratch dir;
  const auto at = [&](const std::string& name) { return dir.path() + "/" + name; };
  const std::string dict = "<dict><key>K</key><string>v</string></dict></plist>";
  std::ofstream(at("good.plist")) << kHead << dict;
  std::ofstream(at("other-key.plist")) << kHead << "<dict><key>L</key><string>v</string></dict></plist>";
  std::ofstream(at("binary.plist")) << "bplist00\xD1\x01\x02QKQv";
  std::ofstream(at("truncated.plist")) << kHead << "<dict><key>K</key><string>v</string>";
  std::ofstream(at("huge.plist")) << kHead << dict << std::string(variant_shim::kMaxInfoPlistSize, ' ');
  ASSERT_EQ(mkfifo(at("pipe.plist").c_str(), 0600), 0);
  std::ofstream(at("file")) << "a file, not a folder";

  struct FileCase {
    const char* name;
    File file;
    std::optional<std::string> value;
  };
  for (const FileCase& c : {FileCase{"good.plist", File::kRead, "v"}, FileCase{"other-key.plist", File::kRead, {}},
                            FileCase{"missing.plist", File::kMissing, {}}, FileCase{"file/Info.plist", File::kMissing, {}},
                            FileCase{"binary.plist", File::kUnreadable, {}},
                            FileCase{"truncated.plist", File::kUnreadable, {}},
                            FileCase{"huge.plist", File::kUnreadable, {}}, FileCase{"pipe.plist", File::kUnreadable, {}},
                            FileCase{"", File::kUnreadable, {}}}) {
    SCOPED_TRACE(c.name);
    const variant_shim::InfoPlistString read = variant_shim::ReadInfoPlistString(at(c.name), "K");
    EXPECT_EQ(read.file, c.file);
    EXPECT_EQ(read.value, c.value);
  }
}

}  // namespace
