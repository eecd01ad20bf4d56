// variant-shim-test-host: loads plug-in binaries the way hosts do and runs a
// scripted sequence of calls, printing one line for each result.
//
//   variant-shim-test-host COMMAND...
//
// The commands of every system:
//   load=PATH          loads PATH as the system's hosts do (test_host_posix.cpp,
//                      test_host_windows.cpp); becomes current
//   open=PATH          the same, as a host that scans a plug-in; kept for
//                      close-opened, not current
//   close-opened       undoes every open so far, and every other load the
//                      system's commands keep for it, one unload per load, as
//                      a host that is done scanning: "close-opened N ok", or
//                      "failed" where an unload failed
//   vst=HOST           VSTPluginMain(HOST) of the current binary
//   record             the magic and unique ID of the effect record that the
//                      last entry call returned, as "record MAGIC ID" in hex,
//                      or "record null"
//   inert              QVPluginMain(&x, 3), and the system's other inert
//                      entries: "inert RESULT..."
//   threads=N          N threads call VSTPluginMain(1..N) at the same moment
//   late=N,HOST        N threads, started first, call VSTPluginMain(1..N) once
//                      VSTPluginMain(HOST) has returned here; they learn of it
//                      through a relaxed flag, so only the shim's own flag
//                      orders their calls after the lookup
//   repeat=N,HOST      N calls of VSTPluginMain(HOST); reports whether all agree
//   calls=PATH         what the recording main plug-in at PATH has recorded,
//                      without loading it where it is not loaded
//
// Each system's own commands are listed in its file. HOST values are
// hexadecimal. An unknown command ends the host with status 64.

#include "host/test_host.h"

#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures/recording_main.h"
#include "vst2/vst2_abi.h"

namespace variant_shim::test_host {

std::uintptr_t ParseHex(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 16); }

namespace {

std::pair<std::string, std::string> SplitAtPosition(const std::string& value, std::size_t at) {
  if (at == std::string::npos) return {value, std::string()};
  return {value.substr(0, at), value.substr(at + 1)};
}

}  // namespace

std::pair<std::string, std::string> SplitAt(const std::string& value, char separator) {
  return SplitAtPosition(value, value.find(separator));
}

std::pair<std::string, std::string> SplitAtLast(const std::string& value, char separator) {
  return SplitAtPosition(value, value.rfind(separator));
}

void* Entry(const char* name) {
  void* const entry = FindEntry(name);
  if (entry == nullptr) {
    std::printf("missing %s\n", name);
    std::exit(3);
  }
  return entry;
}

namespace {

// What the last Call returned, for "record".
void* gLastResult = nullptr;

// What open= and the system's own opening commands keep, in order, until
// close-opened.
std::vector<std::function<bool()>> gOpened;

}  // namespace

void Call(const char* label, const char* entry, std::uintptr_t host) {
  gLastResult = CallEntry(entry, Entry(entry), host);
  std::printf("%s %" PRIxPTR " %" PRIxPTR "\n", label, host, reinterpret_cast<std::uintptr_t>(gLastResult));
}

void ReportLoad(bool loaded, const std::string& error) {
  if (!loaded) {
    std::printf("load failed: %s\n", error.c_str());
    std::exit(2);
  }
  std::printf("load ok\n");
}

void KeepOpened(std::function<bool()> close) { gOpened.push_back(std::move(close)); }

namespace {

void Load(const std::string& path) {
  std::string error;
  const bool loaded = LoadCurrent(path, error);
  ReportLoad(loaded, error);
}

void OpenKept(const std::string& path) {
  std::string error;
  if (!Open(path, error)) {
    std::printf("open failed: %s\n", error.c_str());
    std::exit(2);
  }
  std::printf("open ok\n");
}

void CloseOpened(const std::string&) {
  int failed = 0;
  for (const std::function<bool()>& close : gOpened) failed += close() ? 0 : 1;
  std::printf("close-opened %zu %s\n", gOpened.size(), failed == 0 ? "ok" : "failed");
  gOpened.clear();
}

void Record(const std::string&) {
  const auto* effect = static_cast<const Vst2Effect*>(gLastResult);
  if (effect == nullptr) {
    std::printf("record null\n");
  } else {
    std::printf("record %08" PRIx32 " %08" PRIx32 "\n", static_cast<std::uint32_t>(effect->magic),
                static_cast<std::uint32_t>(effect->uniqueID));
  }
}

void Inert(const std::string&) {
  int dummy = 0;
  void* const result =
      CallVariantEntry("QVPluginMain", Entry("QVPluginMain"), reinterpret_cast<std::uintptr_t>(&dummy), 3);
  std::printf("inert %" PRIxPTR "%s\n", reinterpret_cast<std::uintptr_t>(result), OtherInertEntries().c_str());
}

// Releases every waiting thread at once when the last of `count` arrives. It
// blocks instead of spinning: the threads that wait must not starve the ones
// still being started on a machine with fewer cores than threads.
class StartingLine {
 public:
  explicit StartingLine(int count) : waiting_(count) {}
  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) {
      open_.notify_all();
      return;
    }
    open_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  int waiting_;
};

void PrintThreadResults(const std::vector<std::uintptr_t>& results) {
  for (std::size_t i = 0; i < results.size(); ++i) std::printf("thread %zx %" PRIxPTR "\n", i + 1, results[i]);
}

void Threads(const std::string& value) {
  const int count = std::atoi(value.c_str());
  if (count <= 0) return;
  void* const proc = Entry("VSTPluginMain");
  std::vector<std::uintptr_t> results(static_cast<std::size_t>(count));
  StartingLine start(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      start.ArriveAndWait();
      results[static_cast<std::size_t>(i)] =
          reinterpret_cast<std::uintptr_t>(CallEntry("VSTPluginMain", proc, static_cast<std::uintptr_t>(i + 1)));
    });
  }
  for (std::thread& t : threads) t.join();
  PrintThreadResults(results);
}

void Late(const std::string& value) {
  const auto [countText, hostText] = SplitAt(value, ',');
  const int count = std::atoi(countText.c_str());
  void* const proc = Entry("VSTPluginMain");
  std::vector<std::uintptr_t> results(static_cast<std::size_t>(count > 0 ? count : 0));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load(std::memory_order_relaxed)) std::this_thread::yield();
      results[static_cast<std::size_t>(i)] =
          reinterpret_cast<std::uintptr_t>(CallEntry("VSTPluginMain", proc, static_cast<std::uintptr_t>(i + 1)));
    });
  }
  Call("vst", "VSTPluginMain", ParseHex(hostText));
  go.store(true, std::memory_order_relaxed);
  for (std::thread& t : threads) t.join();
  PrintThreadResults(results);
}

void Repeat(const std::string& value) {
  const auto [countText, hostText] = SplitAt(value, ',');
  const long count = std::atol(countText.c_str());
  const std::uintptr_t host = ParseHex(hostText);
  void* const proc = Entry("VSTPluginMain");
  void* const first = CallEntry("VSTPluginMain", proc, host);
  long differing = 0;
  for (long i = 1; i < count; ++i) {
    if (CallEntry("VSTPluginMain", proc, host) != first) ++differing;
  }
  std::printf("repeat %ld %" PRIxPTR " %" PRIxPTR " differing %ld\n", count, host,
              reinterpret_cast<std::uintptr_t>(first), differing);
}

// "calls <count> <last host, hex> <last flags>" from the recording main's
// FixtureRecord; "calls not-loaded" where the main is not in the process, and
// "calls no-record" where what is there exports no record. Read by
// support/host_lines.h's Calls.
void Calls(const std::string& path) {
  bool loaded = false;
  const auto record = reinterpret_cast<variant_shim::test::FixtureRecordProc>(LoadedRecord(path, loaded));
  if (!loaded) {
    std::printf("calls not-loaded\n");
    return;
  }
  if (record == nullptr) {
    std::printf("calls no-record\n");
    return;
  }
  int calls = 0;
  std::uintptr_t host = 0;
  std::uint32_t flags = 0;
  record(&calls, &host, &flags);
  std::printf("calls %d %" PRIxPTR " %u\n", calls, host, flags);
}

const Command kCommands[] = {
    {"load", Load},
    {"open", OpenKept},
    {"close-opened", CloseOpened},
    {"vst", [](const std::string& value) { Call("vst", "VSTPluginMain", ParseHex(value)); }},
    {"record", Record},
    {"inert", Inert},
    {"threads", Threads},
    {"late", Late},
    {"repeat", Repeat},
    {"calls", Calls},
};

template <class Commands>
const Command* Find(const Commands& commands, const std::string& name) {
  for (const Command& command : commands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

}  // namespace

}  // namespace variant_shim::test_host

int main(int argc, char** argv) {
  using namespace variant_shim::test_host;
  StartOutput();
  const std::vector<Command> systemCommands = SystemCommands();
  for (const std::string& arg : Arguments(argc, argv)) {
    const auto [name, value] = SplitAt(arg, '=');
    const Command* command = Find(kCommands, name);
    if (command == nullptr) command = Find(systemCommands, name);
    if (command == nullptr) {
      std::fprintf(stderr, "unknown command: %s\n", arg.c_str());
      return 64;
    }
    command->run(value);
  }
  return Finish();
}
