// What only the Linux layer does: its folding of paths, its bundle layout,
// the file the loader mapped, its Info.plist reader, and the blocks it frees
// when an allocation fails. What the lookup relies on from every system's
// layer is the contract suite's (contract/platform_contract_test.cpp).

#include <dlfcn.h>
#include <link.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include "platform/linux/bundle_records.h"
#include "platform/corefoundation.h"
#include "platform/linux/identifier_note.h"
#include "platform/linux/info_plist.h"
#include "platform/linux/loaded_object.h"
#include "platform/linux/mapped_file.h"
#include "platform/own_bundle.h"
#include "platform/owned.h"
#include "support/cf_calls.h"
#include "support/counting_new.h"
#include "support/nested_plist.h"
#include "support/scratch.h"

using namespace variant_shim::test;
using variant_shim::Owned;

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

// What the loader mapped: the very file, named by its current path, however
// the kernel is asked: by PROCMAP_QUERY, which gives the path raw, or by the
// maps file's text, where a line feed reads as "\012" and only the reading
// that leads to the mapped file is kept; nothing where no file is mapped, or
// the file has no current name.
TEST_F(LoadedBundle, TheMappedFileIsTheFileTheLoaderOpened) {
  ASSERT_NE(handle_, nullptr) << dlerror();
  for (const variant_shim::MapsReading reading :
       {variant_shim::MapsReading::kQueryFirst, variant_shim::MapsReading::kTextOnly}) {
    SCOPED_TRACE(reading == variant_shim::MapsReading::kTextOnly ? "text" : "query");
    const std::optional<variant_shim::MappedFile> main =
        variant_shim::MappedFileAt(dlsym(handle_, "QVPluginMain"), reading);
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(main->identity, variant_shim::IdentityOfFile(FIXTURE_MAIN_BINARY));
    EXPECT_EQ(main->names, std::vector<std::string>{fs::canonical(FIXTURE_MAIN_BINARY).string()});

    int onTheStack = 0;
    const auto onTheHeap = std::make_unique<int>(0);
    EXPECT_FALSE(variant_shim::MappedFileAt(&onTheStack, reading).has_value());
    EXPECT_FALSE(variant_shim::MappedFileAt(onTheHeap.get(), reading).has_value());

    // A folder "a<LF>b" beside "a\012b", each with a copy of the main: the
    // maps file writes both alike, and each copy is told by its own file.
    Scratch dir;
    const std::string root = fs::canonical(dir.path()).string();
    const std::string folders[] = {root + "/a\nb", root + "/a\\012b"};
    void* copies[2] = {};
    for (int i = 0; i < 2; ++i) {
      fs::create_directory(folders[i]);
      fs::copy_file(FIXTURE_MAIN_BINARY, folders[i] + "/copy.so");
      copies[i] = dlopen((folders[i] + "/copy.so").c_str(), RTLD_NOW | RTLD_LOCAL);
      ASSERT_NE(copies[i], nullptr) << dlerror();
    }
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(folders[i]);
      const std::optional<variant_shim::MappedFile> mapped =
          variant_shim::MappedFileAt(dlsym(copies[i], "QVPluginMain"), reading);
      ASSERT_TRUE(mapped.has_value());
      EXPECT_EQ(mapped->identity, variant_shim::IdentityOfFile((folders[i] + "/copy.so").c_str()));
      EXPECT_EQ(mapped->names, std::vector<std::string>{folders[i] + "/copy.so"});
    }

    const void* code = dlsym(copies[0], "QVPluginMain");
    fs::remove(folders[0] + "/copy.so");  // " (deleted)"
    EXPECT_FALSE(variant_shim::MappedFileAt(code, reading).has_value());
    for (void* copy : copies) dlclose(copy);
  }
}

// The object that holds an address, as the loader knows it: the same link map
// as the handle's and the same start of mapping as dladdr's; nothing for the
// stack.
TEST_F(LoadedBundle, TheObjectHoldingAnAddressIsTheLoadersOwn) {
  ASSERT_NE(handle_, nullptr) << dlerror();
  void* const entry = dlsym(handle_, "QVPluginMain");
  struct link_map* map = nullptr;
  Dl_info info{};
  ASSERT_EQ(dlinfo(handle_, RTLD_DI_LINKMAP, &map), 0);
  ASSERT_NE(dladdr(entry, &info), 0);
  const std::optional<variant_shim::LoadedObject> object = variant_shim::ObjectHolding(entry);
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->map, map);
  EXPECT_EQ(object->base, info.dli_fbase);
  int onTheStack = 0;
  EXPECT_FALSE(variant_shim::ObjectHolding(&onTheStack).has_value());
}

// A thread cancelled inside one of the layer's calls, at a cancellation point
// the call reaches (its open(2) of /proc/self/maps or of an Info.plist), ends
// cancelled: the forced unwind passes through the call, which never returns,
// and leaves no lock taken, so that a CFBundleCreate made afterwards returns.
// A layer that swallowed the unwind would abort the process; each case runs
// in a child, with an alarm for a call that would wait on a lock for ever.
struct CancelledCall {
  const char* name;
  void (*call)();
};

void CancelledGetFunctionPointer() {
  CFURLRef url = URLFor(std::string(FIXTURE_BUNDLES) + "/Fixture.vst");
  CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
  CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, "QVPluginMain", kCFStringEncodingWindowsLatin1);
  CFBundleGetFunctionPointerForName(bundle, name);  // loads the bundle: reads its Info.plist
}
void CancelledBundleHoldsCode() {
  CFURLRef url = URLFor(std::string(FIXTURE_BUNDLES) + "/Fixture.vst");
  variant_shim::BundleHoldsCode(CFBundleCreate(kCFAllocatorDefault, url), reinterpret_cast<const void*>(&PathOf));
}
void CancelledCreateBundleHoldingCode() {
  variant_shim::CreateBundleHoldingCode(reinterpret_cast<const void*>(&PathOf));
}

// How the child ends.
enum CancelledExit { kUnwound = 0, kReturned = 1, kNotCancelled = 2, kNoBundleAfterwards = 3 };

TEST(Cancellation, AThreadCancelledInACallUnwindsThroughItAndLeavesNoLockTaken) {
  const CancelledCall calls[] = {
      {"CFBundleGetFunctionPointerForName", CancelledGetFunctionPointer},
      {"BundleHoldsCode", CancelledBundleHoldsCode},
      {"CreateBundleHoldingCode", CancelledCreateBundleHoldingCode},
  };
  for (const CancelledCall& c : calls) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      alarm(20);
      struct Thread {
        void (*call)();
        bool returned = false;
      } thread{c.call};
      pthread_t id;
      if (pthread_create(
              &id, nullptr,
              [](void* arg) -> void* {
                auto* t = static_cast<Thread*>(arg);
                pthread_cancel(pthread_self());
                t->call();
                t->returned = true;
                return nullptr;
              },
              &thread) != 0) {
        _exit(kNotCancelled);
      }
      void* status = nullptr;
      pthread_join(id, &status);
      if (thread.returned) _exit(kReturned);
      if (status != PTHREAD_CANCELED) _exit(kNotCancelled);
      CFURLRef url = URLFor(std::string(FIXTURE_BUNDLES) + "/Fixture.vst");
      _exit(CFBundleCreate(kCFAllocatorDefault, url) != nullptr ? kUnwound : kNoBundleAfterwards);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << c.name << ": ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), kUnwound) << c.name << " (1: returned, 2: not cancelled, 3: no bundle afterwards)";
    }
  }
}

// Two places where a failed allocation could lose what was made before
// it: the URL copied from a bundle, and realpath(3)'s buffer. Every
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

// A folder is a bundle, and so is a regular file (the file layout); a named
// pipe, which a loader's open(2) would wait on, is neither.
TEST(CFBundle, ANamedPipeIsNoBundle) {
  Scratch dir;
  ASSERT_EQ(mkfifo((dir.path() + "/pipe").c_str(), 0600), 0);
  CFURLRef url = URLFor(dir.path() + "/pipe");
  EXPECT_EQ(CFBundleCreate(kCFAllocatorDefault, url), nullptr);
  CFRelease(url);
}

CFBundleRef BundleAt(const std::string& path) {
  CFURLRef url = URLFor(path);
  CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
  CFRelease(url);
  return bundle;
}

// Only the bundle's own export counts: dlsym on a handle also searches the
// libraries the object needs, and one of those may export the very name.
TEST(CFBundle, AnEntryOnlyANeededLibraryExportsIsNotTheBundles) {
  const std::string binary = FIXTURE_ENTRY_IN_DEPENDENCY_BINARY;
  void* handle = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  ASSERT_NE(dlsym(handle, "QVPluginMain"), nullptr) << "the fixture's library no longer exports the entry";
  CFBundleRef bundle = BundleAt(fs::path(binary).parent_path().parent_path().parent_path().string());
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(Lookup(bundle, "QVPluginMain"), nullptr);
  EXPECT_NE(Lookup(bundle, "VariantShimUsesEntryLibrary"), nullptr);
  CFRelease(bundle);
  dlclose(handle);
}

// A file bundle is its own executable; two names of one file are one bundle;
// a folder bundle of the same product is another bundle, with another
// executable, however alike their names.
TEST(CFBundle, ARegularFileIsAFileBundleWhoseExecutableIsThatFile) {
  Scratch dir;
  const std::string file = dir.path() + "/Fixture.so";
  fs::copy_file(std::string(FIXTURE_FILES) + "/Fixture.so", file);
  fs::create_symlink(file, dir.path() + "/Link.so");
  fs::copy(std::string(FIXTURE_BUNDLES) + "/Fixture.vst", dir.path() + "/Fixture.vst", fs::copy_options::recursive);

  CFBundleRef bundle = BundleAt(file);
  ASSERT_NE(bundle, nullptr);
  CFURLRef url = CFBundleCopyBundleURL(bundle);
  EXPECT_EQ(PathOf(url), file);
  CFRelease(url);
  EXPECT_EQ(variant_shim::ExecutableOfBundle(bundle, variant_shim::UnreadableInfoPlist::kNamesNone), file);

  CFBundleRef linked = BundleAt(dir.path() + "/Link.so");
  EXPECT_EQ(linked, bundle);
  CFBundleRef folder = BundleAt(dir.path() + "/Fixture.vst");
  ASSERT_NE(folder, nullptr);
  EXPECT_NE(folder, bundle);
  EXPECT_EQ(variant_shim::ExecutableOfBundle(folder, variant_shim::UnreadableInfoPlist::kNamesNone),
            dir.path() + "/Fixture.vst/Contents/" BUNDLE_MACHINE_FOLDER "/Fixture.so");

  void* const fromFile = Lookup(bundle, "QVPluginMain");
  void* const fromFolder = Lookup(folder, "QVPluginMain");
  ASSERT_NE(fromFile, nullptr);
  ASSERT_NE(fromFolder, nullptr);
  EXPECT_NE(fromFile, fromFolder);  // two files, two loaded objects
  EXPECT_TRUE(variant_shim::BundleHoldsCode(bundle, fromFile));
  EXPECT_FALSE(variant_shim::BundleHoldsCode(bundle, fromFolder));
  EXPECT_TRUE(variant_shim::BundleHoldsCode(folder, fromFolder));
  CFRelease(folder);
  CFRelease(linked);
  CFRelease(bundle);
}

// A loaded file that carries the identifier note is found by it, as a file
// bundle; a bundle-layout shim with the same identifier, which carries none,
// in its folder.
TEST(CFBundle, ALoadedFileCarryingTheNoteIsFoundByIdentifierAsAFileBundle) {
  const std::string fileShim = std::string(FIXTURE_FILES) + "/Fixture (SC).so";
  void* const handle = dlopen(fileShim.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  CFStringRef id = CFStringCreateWithCString(kCFAllocatorDefault, "com.example.variantshim.Fixture (SC).Vst.1",
                                             kCFStringEncodingWindowsLatin1);
  CFBundleRef bundle = CFBundleGetBundleWithIdentifier(id);
  ASSERT_NE(bundle, nullptr);
  CFURLRef url = CFBundleCopyBundleURL(bundle);
  EXPECT_EQ(PathOf(url), fileShim);
  CFRelease(url);
  EXPECT_TRUE(variant_shim::BundleHoldsCode(bundle, dlsym(handle, "VSTPluginMain")));
  CFBundleRef holding = variant_shim::CreateBundleHoldingCode(dlsym(handle, "VSTPluginMain"));
  EXPECT_EQ(holding, bundle);
  if (holding != nullptr) CFRelease(holding);
  CFRelease(id);

  const std::string bundleShim =
      std::string(FIXTURE_BUNDLES) + "/Fixture (Mono).vst/Contents/" BUNDLE_MACHINE_FOLDER "/Fixture (Mono).so";
  void* const other = dlopen(bundleShim.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(other, nullptr) << dlerror();
  id = CFStringCreateWithCString(kCFAllocatorDefault, "com.example.variantshim.Fixture (Mono).Vst.1",
                                 kCFStringEncodingWindowsLatin1);
  CFBundleRef folder = CFBundleGetBundleWithIdentifier(id);
  ASSERT_NE(folder, nullptr);
  url = CFBundleCopyBundleURL(folder);
  EXPECT_EQ(PathOf(url), std::string(FIXTURE_BUNDLES) + "/Fixture (Mono).vst");
  CFRelease(url);
  CFRelease(id);
}

TEST(CFBundle, ExecutableNamedAfterTheFolderWithoutCFBundleExecutable) {
  Scratch dir;
  const std::string folder = dir.path() + "/Copy.vst";
  fs::create_directories(folder + "/Contents/" BUNDLE_MACHINE_FOLDER);
  fs::copy_file(FIXTURE_MAIN_BINARY, folder + "/Contents/" BUNDLE_MACHINE_FOLDER "/Copy.so");
  const Owned<CFURLRef> url(URLFor(folder));
  const Owned<CFBundleRef> bundle(CFBundleCreate(kCFAllocatorDefault, url.get()));
  ASSERT_NE(bundle.get(), nullptr);
  EXPECT_NE(Lookup(bundle.get(), "QVPluginMain"), nullptr);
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
  for (const FileCase& c :
       {FileCase{"good.plist", File::kRead, "v"}, FileCase{"other-key.plist", File::kRead, {}},
        FileCase{"missing.plist", File::kMissing, {}}, FileCase{"file/Info.plist", File::kMissing, {}},
        FileCase{"binary.plist", File::kUnreadable, {}}, FileCase{"truncated.plist", File::kUnreadable, {}},
        FileCase{"huge.plist", File::kUnreadable, {}}, FileCase{"pipe.plist", File::kUnreadable, {}},
        FileCase{"", File::kUnreadable, {}}}) {
    SCOPED_TRACE(c.name);
    const variant_shim::InfoPlistString read = variant_shim::ReadInfoPlistString(at(c.name), "K");
    EXPECT_EQ(read.file, c.file);
    EXPECT_EQ(read.value, c.value);
  }
}

}  // namespace

namespace {

// The note reader, on segments as a file may hold them: it reads within the
// segment and takes only a whole identifier note.
TEST(IdentifierNote, ReadsOnlyAWholeIdentifierNoteWithinTheSegment) {
  static constexpr char kIdentifier[] = "com.example.Plug (Mono).Vst.1";
  constexpr auto note = variant_shim::MakeIdentifierNote(kIdentifier);
  std::string good(reinterpret_cast<const char*>(&note), sizeof note);
  // A note of another owner before it, as the GNU build ID note comes first.
  std::string other = good;
  other[3 * 4] = 'X';
  std::string misnamed = good;
  misnamed[3 * 4 + 11] = 'X';  // the owner's terminating zero
  std::string unterminated = good;
  unterminated[3 * 4 + 12 + sizeof kIdentifier - 1] = 'X';
  std::string wrongType = good;
  wrongType[2 * 4] = 2;
  std::string oversized = good;
  oversized[4] = '\x7f';  // a descriptor running past the segment
  oversized[7] = '\x7f';
  struct Case {
    const char* name;
    std::string segment;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"alone", good, kIdentifier},
      {"after another owner's note", other + good, kIdentifier},
      {"another owner only", other, std::nullopt},
      {"the owner without its zero", misnamed, std::nullopt},
      {"the identifier without its zero", unterminated, std::nullopt},
      {"another type", wrongType, std::nullopt},
      {"cut short", good.substr(0, good.size() - 4), std::nullopt},
      {"a header only", good.substr(0, 12), std::nullopt},
      {"a descriptor past the end", oversized, std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string_view> found =
        variant_shim::IdentifierInNotes(reinterpret_cast<const unsigned char*>(c.segment.data()), c.segment.size());
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.expected);
  }
}

}  // namespace
