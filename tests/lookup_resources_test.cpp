// The lookup against a counting platform: whichever step fails, it releases
// every object it owns exactly once, never a null one and never one it does
// not own, frees its path buffer, and keeps only the main bundle.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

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
  Step failing;
  bool reachesTag;  // the flags are read from the path before this step
};

const FailureCase kFailures[] = {
    {Step::None, true},           {Step::IdentifierString, false}, {Step::BundleWithIdentifier, false},
    {Step::CopyBundleURL, false}, {Step::FileSystemPath, false},   {Step::EntryNameString, true},
    {Step::MainURL, true},        {Step::BundleCreate, true},      {Step::FunctionPointer, true},
};

TEST(ResolveMainEntry, ReleasesWhatItOwnsAtEveryPointOfFailure) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(static_cast<int>(c.failing));
    ResetPlatform(kShimPath, c.failing);
    gBufferNews = gBufferDeletes = 0;
    gMainEntry = reinterpret_cast<MainEntryProc>(&std::abort);  // must be cleared
    gVariantFlags = 0;

    ResolveMainEntry();

    const PlatformRecord& record = Platform();
    EXPECT_EQ(gMainEntry, c.failing == Step::None ? reinterpret_cast<MainEntryProc>(&FakeMainEntry) : nullptr);
    EXPECT_EQ(gVariantFlags, c.reachesTag ? 1u : 0u);
    EXPECT_EQ(gBufferNews, 1);
    EXPECT_EQ(gBufferDeletes, 1);
    EXPECT_EQ(record.nullReleases, 0);
    EXPECT_EQ(record.foreignReleases, 0);
    for (unsigned encoding : record.encodings) EXPECT_EQ(encoding, 0x0500u);

    int keptBundles = 0;
    for (const PlatformObject* object : record.objects) {
      const bool isMainBundle = object->kind == "bundle" && object->owned;
      if (isMainBundle) ++keptBundles;
      // Owned: released exactly once, except the main bundle, which is kept.
      // Got: never released.
      EXPECT_EQ(object->releases, object->owned && !isMainBundle ? 1 : 0) << object->kind;
    }
    const bool bundleCreated = c.failing == Step::None || c.failing == Step::FunctionPointer;
    EXPECT_EQ(keptBundles, bundleCreated ? 1 : 0);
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
    ResetPlatform(path, Step::None);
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
