// The Linux layer called from many threads at once, as a host's threads may
// call the shim: the list of known bundles, their references and their
// loading are shared. Runs under ThreadSanitizer too (label concurrency).

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/corefoundation.h"
#include "support/scratch.h"

using namespace variant_shim::test;

namespace fs = std::filesystem;

namespace {

CFURLRef URLFor(const std::string& path) {
  return CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()),
                                                 static_cast<CFIndex>(path.size()), true);
}

CFStringRef StringFor(const char* text) {
  return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingWindowsLatin1);
}

// Each thread, round after round: finds the loaded fixture bundle by its
// identifier, creates it again from its folder, looks up its entry, releases
// what it created; and creates, loads from and releases a bundle that no one
// else holds, so that its last reference goes while other threads create it.
TEST(PlatformConcurrency, ThreadsThatFindCreateLoadAndReleaseBundlesAgree) {
  void* handle = dlopen(FIXTURE_MAIN_BINARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  void* const entry = dlsym(handle, "QVPluginMain");
  ASSERT_NE(entry, nullptr);

  Scratch dir;
  const std::string copy = dir.path() + "/Copy.vst";
  fs::copy(std::string(FIXTURE_BUNDLES) + "/Fixture.vst", copy, fs::copy_options::recursive);
  const std::string folder = std::string(FIXTURE_BUNDLES) + "/Fixture.vst";

  CFStringRef id = StringFor("com.example.variantshim.Fixture");
  CFBundleRef const loaded = CFBundleGetBundleWithIdentifier(id);
  ASSERT_NE(loaded, nullptr);

  constexpr int kThreads = 16;
  constexpr int kRounds = 40;
  std::atomic<int> disagreements{0};
  pthread_barrier_t start;
  pthread_barrier_init(&start, nullptr, kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      pthread_barrier_wait(&start);
      CFStringRef name = StringFor("QVPluginMain");
      for (int round = 0; round < kRounds; ++round) {
        if (CFBundleGetBundleWithIdentifier(id) != loaded) ++disagreements;

        CFURLRef url = URLFor(folder);
        CFBundleRef again = CFBundleCreate(kCFAllocatorDefault, url);
        if (again != loaded || CFBundleGetFunctionPointerForName(again, name) != entry) ++disagreements;
        if (again != nullptr) CFRelease(again);
        CFRelease(url);

        CFURLRef copyURL = URLFor(copy);
        CFBundleRef own = CFBundleCreate(kCFAllocatorDefault, copyURL);
        if (own == nullptr || own == loaded || CFBundleGetFunctionPointerForName(own, name) == nullptr) ++disagreements;
        if (own != nullptr) CFRelease(own);
        CFRelease(copyURL);
      }
      CFRelease(name);
    });
  }
  for (std::thread& thread : threads) thread.join();
  pthread_barrier_destroy(&start);

  EXPECT_EQ(disagreements.load(), 0);
  // The process's own reference is left, whatever the threads did.
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(id), loaded);
  CFRelease(id);
}

}  // namespace
