// The lookup against a counting platform: whichever step fails, it releases
// every object it owns exactly once (the bundle made around the shim's code
// included), never a null one and never one it does not own (the bundle
// found by identifier), frees its path buffer, keeps only the main bundle,
// and keeps an entry only where its code was made to stay loaded.

#include <gtest/gtest.h>

#include <algorithm>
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

struct FailureCase {
  std::vector<Step> failing;
  bool reachesTag;      // the flags are read from the path before this step
  bool usesOwnBundle;   // the bundle made around the shim's code stands in
};

// The shim's bundle, found by identifier, counts only where it holds the
// shim's code; where it does not, or where none is found, the bundle made
// around the code stands in. Then the steps after it, each failing in turn.
const FailureCase kFailures[] = {
    {{}, true, false},
    {{Step::IdentifierString}, true, true},
    {{Step::BundleWithIdentifier}, true, true},
    {{Step::HoldsCode}, true, true},
    {{Step::IdentifierString, Step::CreateHoldingCode}, false, true},
    {{Step::BundleWithIdentifier, Step::CreateHoldingCode}, false, true},
    {{Step::HoldsCode, Step::CreateHoldingCode}, false, true},
    {{Step::HoldsCode, Step::CopyBundleURL}, false, true},
    {{Step::HoldsCode, Step::FileSystemPath}, false, true},
    {{Step::CopyBundleURL}, false, false},
    {{Step::FileSystemPath}, false, false},
    {{Step::EntryNameString}, true, false},
    {{Step::MainURL}, true, false},
    {{Step::BundleCreate}, true, false},
    {{Step::FunctionPointer}, true, false},
    {{Step::KeepLoaded}, true, false},
};

bool Has(const std::vector<Step>& steps, Step step) {
  return std::find(steps.begin(), steps.end(), step) != steps.end();
}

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
    const bool found = c.reachesTag && !Has(c.failing, Step::EntryNameString) && !Has(c.failing, Step::MainURL) &&
                       !Has(c.failing, Step::BundleCreate) && !Has(c.failing, Step::FunctionPointer) &&
                       !Has(c.failing, Step::KeepLoaded);
    EXPECT_EQ(gMainEntry, found ? reinterpret_cast<MainEntryProc>(&FakeMainEntry) : nullptr);
    EXPECT_EQ(gVariantFlags, c.reachesTag ? 1u : 0u);
    EXPECT_EQ(gBufferNews, 1);
    EXPECT_EQ(gBufferDeletes, 1);
    EXPECT_EQ(record.nullReleases, 0);
    EXPECT_EQ(record.foreignReleases, 0);
    for (unsigned encoding : record.encodings) EXPECT_EQ(encoding, 0x0500u);
    // Both own-bundle calls are asked about the lookup's own code.
    for (const void* code : record.codeAddresses) {
      EXPECT_EQ(code, reinterpret_cast<const void*>(&ResolveMainEntry));
    }

    int keptBundles = 0;
    int ownBundles = 0;
    for (const PlatformObject* object : record.objects) {
      const bool isMainBundle = object->kind == "bundle" && object->owned;
      if (isMainBundle) ++keptBundles;
      if (object->kind == "own bundle") ++ownBundles;
      // Owned: released exactly once, except the main bundle, which is kept.
      // Got: never released.
      EXPECT_EQ(object->releases, object->owned && !isMainBundle ? 1 : 0) << object->kind;
    }
    // The entry's code is made to stay loaded exactly when an entry is found,
    // and that entry is the one asked about.
    const bool entryFound = found || Has(c.failing, Step::KeepLoaded);
    EXPECT_EQ(record.keptCode,
              entryFound ? std::vector<const void*>{reinterpret_cast<const void*>(&FakeMainEntry)}
                         : std::vector<const void*>{});
    const bool bundleCreated = entryFound || Has(c.failing, Step::FunctionPointer);
    EXPECT_EQ(keptBundles, bundleCreated ? 1 : 0);
    EXPECT_EQ(ownBundles, c.usesOwnBundle && !Has(c.failing, Step::CreateHoldingCode) ? 1 : 0);
    if (c.reachesTag) {
      EXPECT_EQ(record.mainPathBytes, kMainPath);
    }
  }
}

TEST(ResolveMainEntry, PathThatDoesNotFitLeavesNoEntryAndNoFlags) {
  for (const std::size_t length : {kPathBufferSize - 1, kPathBufferSize}) {
    SCOPED_TRACE(length);
    std::string path = "/" + std::string(length - 1 - std::string("Plug (SC).vst").size() - 1, 'x') + "/Plug (SC).vst";
    ASSERT_EQ(path.size(), length);
    ResetPlatform(path, {});
    gVariantFlags = 0;
    ResolveMainEntry();
    const bool fits = length < kPathBufferSize;
    EXPECT_EQ(gMainEntry != nullptr, fits);
    EXPECT_EQ(gVariantFlags, fits ? 2u : 0u);
    for (const PlatformObject* object : Platform().objects) {
      if (object->owned && object->kind != "bundle") {
        EXPECT_EQ(object->releases, 1) << object->kind;
      }
    }
  }
}

}  // namespace
