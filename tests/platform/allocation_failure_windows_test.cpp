// The Windows layer when an allocation fails: every operator new of the
// program is counted (support/counting_new.h) and the Nth made to throw, for
// each N that a call reaches. A call that makes a record gives null then, and
// nothing it had allocated before the failure stays behind.
//
// This program is linked statically (tests/CMakeLists.txt), so that
// the standard library's own allocations, a string's growth among them, come
// through the counting operator new too.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/corefoundation.h"
#include "support/counting_new.h"
#include "support/fixtures_windows.h"

namespace {

using variant_shim::test::gFailCountdown;
using variant_shim::test::kMainDll;
using variant_shim::test::LiveNews;

// Runs `make` with its 1st, 2nd, ... allocation failing, until a run that
// does not reach the failing one; each failed run must give null and leave
// no block behind. Returns how many runs failed.
long FailEachAllocation(const std::function<CFTypeRef()>& make) {
  for (long n = 1;; ++n) {
    const long live = LiveNews();
    gFailCountdown = n;
    const CFTypeRef made = make();
    const bool reached = gFailCountdown == 0;
    gFailCountdown = 0;
    if (!reached) {
      EXPECT_NE(made, nullptr) << "no allocation failed, at " << n;
      if (made != nullptr) CFRelease(made);
      return n - 1;
    }
    EXPECT_EQ(made, nullptr) << "allocation " << n << " failed";
    EXPECT_EQ(LiveNews(), live) << "allocation " << n << " failed";
    if (made != nullptr) CFRelease(made);
  }
}

CFURLRef Url(const std::string& utf8) {
  return CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(utf8.data()),
                                                 static_cast<CFIndex>(utf8.size()), false);
}

// Each call below allocates its record first and more after it (a text or a
// path longer than a string holds in place), so that a failure is made both
// before and after the record exists.

TEST(WindowsAllocationFailure, StringFreesItsRecordWhenItsTextCannotGrow) {
  const long failed = FailEachAllocation([] {
    return CFStringCreateWithCString(kCFAllocatorDefault, "com.example.variantshim.Fixture",
                                     kCFStringEncodingWindowsLatin1);
  });
  EXPECT_GE(failed, 2);
}

TEST(WindowsAllocationFailure, URLFreesItsRecordWhenThePathCannotBeKept) {
  const long failed = FailEachAllocation([] { return Url(kMainDll); });
  EXPECT_GE(failed, 2);
}

TEST(WindowsAllocationFailure, CopyBundleURLFreesTheURLWhenThePathCannotBeCopied) {
  const CFURLRef url = Url(kMainDll);
  ASSERT_NE(url, nullptr);
  const CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
  CFRelease(url);
  ASSERT_NE(bundle, nullptr);
  const long failed = FailEachAllocation([bundle] { return CFBundleCopyBundleURL(bundle); });
  EXPECT_GE(failed, 2);  // the URL's record, then its copy of the path
  CFRelease(bundle);
}

}  // namespace
