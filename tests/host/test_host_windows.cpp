// variant-shim-test-host (Windows): loads plug-in DLLs the way Windows hosts
// do and runs a scripted sequence of calls, printing one line for each result.
//
//   variant-shim-test-host COMMAND...
//
//   load=PATH    LoadLibraryW(PATH); becomes current
//   vst=HOST     VSTPluginMain(HOST) of the current DLL
//   main=HOST    main(HOST), the older Windows entry
//   inert        QVPluginMain(&x, 3), which a shim answers with null
//   threads=N    N threads call VSTPluginMain(1..N) at the same moment
//   calls=PATH   what the recording main plug-in at PATH has recorded,
//                without loading it where it is not loaded
//   errormode    this thread's error mode, and the process's
//
// HOST values are hexadecimal. Paths are absolute (Windows' search order
// would decide otherwise what a bare name loads) and may be any Unicode.

#include <windows.h>
#include <shellapi.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/recording_main.h"

namespace {

using EntryProc = void*(__cdecl*)(void*);
using VariantEntryProc = void*(__cdecl*)(void*, std::uint32_t);

HMODULE gCurrent = nullptr;

std::uintptr_t ParseHex(const std::wstring& text) { return std::wcstoull(text.c_str(), nullptr, 16); }

// FARPROC's own type is not the entries'; through void* the cast is exact.
void* Symbol(const char* name) {
  void* symbol = gCurrent ? reinterpret_cast<void*>(GetProcAddress(gCurrent, name)) : nullptr;
  if (symbol == nullptr) {
    std::printf("missing %s\n", name);
    std::exit(3);
  }
  return symbol;
}

void Load(const std::wstring& path) {
  gCurrent = LoadLibraryW(path.c_str());
  if (gCurrent == nullptr) {
    std::printf("load failed: %lu\n", GetLastError());
    std::exit(2);
  }
  std::printf("load ok\n");
}

void Call(const char* label, const char* entry, std::uintptr_t host) {
  auto proc = reinterpret_cast<EntryProc>(Symbol(entry));
  const auto result = reinterpret_cast<std::uintptr_t>(proc(reinterpret_cast<void*>(host)));
  std::printf("%s %" PRIxPTR " %" PRIxPTR "\n", label, host, result);
}

void Inert() {
  auto qv = reinterpret_cast<VariantEntryProc>(Symbol("QVPluginMain"));
  int dummy = 0;
  std::printf("inert %" PRIxPTR "\n", reinterpret_cast<std::uintptr_t>(qv(&dummy, 3)));
}

void Threads(int count) {
  if (count <= 0) return;
  auto proc = reinterpret_cast<EntryProc>(Symbol("VSTPluginMain"));
  std::vector<std::uintptr_t> results(static_cast<std::size_t>(count));
  // Every thread waits on one event, set once all have started: a wait, not
  // a spin, so that waiting threads do not starve those still starting.
  const HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      WaitForSingleObject(start, INFINITE);
      results[static_cast<std::size_t>(i)] =
          reinterpret_cast<std::uintptr_t>(proc(reinterpret_cast<void*>(static_cast<std::uintptr_t>(i + 1))));
    });
  }
  SetEvent(start);
  for (std::thread& t : threads) t.join();
  CloseHandle(start);
  for (int i = 0; i < count; ++i) std::printf("thread %x %" PRIxPTR "\n", i + 1, results[static_cast<std::size_t>(i)]);
}

void Calls(const std::wstring& path) {
  const HMODULE main = GetModuleHandleW(path.c_str());
  if (main == nullptr) {
    std::printf("calls not-loaded\n");
    return;
  }
  auto record = reinterpret_cast<variant_shim::test::FixtureRecordProc>(reinterpret_cast<void*>(GetProcAddress(main, "FixtureRecord")));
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

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 70;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    const std::size_t eq = arg.find(L'=');
    const std::wstring command = arg.substr(0, eq);
    const std::wstring value = eq == std::wstring::npos ? std::wstring() : arg.substr(eq + 1);
    if (command == L"load") {
      Load(value);
    } else if (command == L"vst") {
      Call("vst", "VSTPluginMain", ParseHex(value));
    } else if (command == L"main") {
      Call("main", "main", ParseHex(value));
    } else if (command == L"inert") {
      Inert();
    } else if (command == L"threads") {
      Threads(static_cast<int>(std::wcstol(value.c_str(), nullptr, 10)));
    } else if (command == L"calls") {
      Calls(value);
    } else if (command == L"errormode") {
      std::printf("errormode %lu %u\n", GetThreadErrorMode(), GetErrorMode());
    } else {
      std::fprintf(stderr, "unknown command: %ls\n", arg.c_str());
      return 64;
    }
  }
  LocalFree(argv);
  return 0;
}
