// The lookup against a counting platform: whichever step fails, it releases
// every object it owns exactly once (the bundle made around the shim's code
// included), never a null one and never one it does not own (the bundle
// found by identifier), frees its path buffer, keeps only the main bundle,
// and keeps an entry only where its code was made to stay loaded.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "entry/forwarding_state.h"
#include "platform/corefoundation.h"
#include "resolve/main_entry.h"
#include "support/counting_platform.h"

using namespace variant_shim::test;

namespace {
// The path buffer is the only array of its size that the lookup allocates.
int gBufferNews = 0;
int gBufferDeletes = 0;
void* gBuffer = nullptr;
}  // namespace

void* operator new[](std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (size == kPathBufferSize) {
    ++gBufferNews;
    gBuffer = p;
  }
  return p;
}
void operator delete[](void* p) noexcept {
  if (p != nullptr && p == gBuffer) {
    ++gBufferDeletes;
    gBuffer = nullptr;
  }
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept { operator delete[](p); }

namespace {

const std::string kShimPath = "/Plug-ins/M\xC3\xBCsik \xC3\x9D/Plug (Mono).vst";
const std::string kMainPath = "/Plug-ins/M\xC3\xBCsik \xC3\x9D/Plug.vst";

// What the lookup ends with where the steps `failing` fail.
struct FailureCase {
  std::vector<Step> failing;
  bool entry;                   // the lookup keeps the main entry
  std::uint32_t flags;          // the variant's flags, read from the shim's path
  bool entryCodeKept;           // KeepCodeLoaded was asked about the entry found
  int mainBundles;              // main bundles made, each kept for the process's life
  int ownBundles;               // bundles made around the shim's code (released once)
  const std::string* mainPath;  // what the main location was made from; null: none was made
};

// The bundle made around the shim's code comes first, and where it is made
// the identifier is never asked; only where none is made does the bundle
// found by identifier stand in, and only where it holds the shim's code. Then
// the steps after it, each failing in turn, on either bundle.
const FailureCase kFailures[] = {
    {{}, true, 1, true, 1, 1, &kMainPath},
    {{Step::IdentifierString}, true, 1, true, 1, 1, &kMainPath},
    {{Step::BundleWithIdentifier}, true, 1, true, 1, 1, &kMainPath},
    {{Step::HoldsCode}, true, 1, true, 1, 1, &kMainPath},
    {{Step::CreateHoldingCode}, true, 1, true, 1, 0, &kMainPath},
    {{Step::IdentifierString, Step::CreateHoldingCode}, false, 0, false, 0, 0, nullptr},
    {{Step::BundleWithIdentifier, Step::CreateHoldingCode}, false, 0, false, 0, 0, nullptr},
    {{Step::HoldsCode, Step::CreateHoldingCode}, false, 0, false, 0, 0, nullptr},
    {{Step::HoldsCode, Step::CopyBundleURL}, false, 0, false, 0, 1, nullptr},
    {{Step::HoldsCode, Step::FileSystemPath}, false, 0, false, 0, 1, nullptr},
    {{Step::CopyBundleURL}, false, 0, false, 0, 1, nullptr},
    {{Step::FileSystemPath}, false, 0, false, 0, 1, nullptr},
    {{Step::CreateHoldingCode, Step::CopyBundleURL}, false, 0, false, 0, 0, nullptr},
    {{Step::CreateHoldingCode, Step::FileSystemPath}, false, 0, false, 0, 0, nullptr},
    {{Step::EntryNameString}, false, 1, false, 0, 1, &kMainPath},
    {{Step::MainURL}, false, 1, false, 0, 1, &kMainPath},
    {{Step::BundleCreate}, false, 1, false, 0, 1, &kMainPath},
    {{Step::FunctionPointer}, false, 1, false, 1, 1, &kMainPath},
    // An entry whose code cannot be made to stay loaded is not kept.
    {{Step::KeepLoaded}, false, 1, true, 1, 1, &kMainPath},
};

TEST(ResolveMainEntry, ReleasesWhatItOwnsAtEveryPointOfFailure) {
  for (const FailureCase& c : kFailures) {
    std::string trace;
    for (const Step step : c.failing) trace += std::to_string(static_cast<int>(step)) + " ";
    SCOPED_TRACE(trace);
    ResetPlatform(kShimPath, c.failing);
    gBufferNews = gBufferDeletes = 0;
    gMainEntry = reinterpret_cast<MainEntryProc>(&std::abort);  // must be cleared
    gVariantFlags = 0;

    ResolveMainEntry();

    const PlatformRecord& record = Platform();
    EXPECT_EQ(gMainEntry, c.entry ? reinterpret_cast<MainEntryProc>(&FakeMainEntry) : nullptr);
    EXPECT_EQ(gVariantFlags, c.flags);
    EXPECT_EQ(gBufferNews, 1);
    EXPECT_EQ(gBufferDeletes, 1);
    EXPECT_EQ(record.nullReleases, 0);
    EXPECT_EQ(record.foreignReleases, 0);
    // Every lookup asks the own-bundle calls about its own code, and no other.
    for (unsigned encoding : record.encodings) EXPECT_EQ(encoding, 0x0500u);
    EXPECT_FALSE(record.codeAddresses.empty());
    for (const void* code : record.codeAddresses) {
      EXPECT_EQ(code, reinterpret_cast<const void*>(&ResolveMainEntry));
    }

    int mainBundles = 0;
    int ownBundles = 0;
    for (const PlatformObject* object : record.objects) {
      const bool isMainBundle = object->kind == "bundle" && object->owned;
      if (isMainBundle) ++mainBundles;
      if (object->kind == "own bundle") ++ownBundles;
      // Owned: released exactly once, except the main bundle, which is kept.
      // Got: never released.
      EXPECT_EQ(object->releases, object->owned && !isMainBundle ? 1 : 0) << object->kind;
    }
    EXPECT_EQ(record.keptCode, c.entryCodeKept ? std::vector<const void*>{reinterpret_cast<const void*>(&FakeMainEntry)}
                                               : std::vector<const void*>{});
    EXPECT_EQ(mainBundles, c.mainBundles);
    EXPECT_EQ(ownBundles, c.ownBundles);
    EXPECT_EQ(record.mainPathBytes, c.mainPath != nullptr ? *c.mainPath : std::string());
    // The identifier is asked only where no bundle was made around the code.
    const bool identifierAsked =
        std::find(record.calls.begin(), record.calls.end(), "CFBundleGetBundleWithIdentifier") != record.calls.end();
    EXPECT_EQ(identifierAsked,
              std::find(c.failing.begin(), c.failing.end(), Step::CreateHoldingCode) != c.failing.end() &&
                  std::find(c.failing.begin(), c.failing.end(), Step::IdentifierString) == c.failing.end());
  }
}

// A path of the buffer's size has no room for its terminating zero.
TEST(ResolveMainEntry, PathThatDoesNotFitLeavesNoEntryAndNoFlags) {
  struct LengthCase {
    std::size_t length;
    bool entry;
    std::uint32_t flags;
  };
  for (const LengthCase& c : {LengthCase{kPathBufferSize - 1, true, 2}, LengthCase{kPathBufferSize, false, 0}}) {
    SCOPED_TRACE(c.length);
    std::string path =
        "/" + std::string(c.length - 1 - std::string("Plug (SC).vst").size() - 1, 'x') + "/Plug (SC).vst";
    ASSERT_EQ(path.size(), c.length);
    ResetPlatform(path, {});
    gVariantFlags = 0;
    ResolveMainEntry();
    EXPECT_EQ(gMainEntry != nullptr, c.entry);
    EXPECT_EQ(gVariantFlags, c.flags);
    int owned = 0;
    for (const PlatformObject* object : Platform().objects) {
      if (object->owned && object->kind != "bundle") {
        ++owned;
        EXPECT_EQ(object->releases, 1) << object->kind;
      }
    }
    EXPECT_GT(owned, 0) << "the lookup made nothing of its own to release";
  }
}

}  // namespace
