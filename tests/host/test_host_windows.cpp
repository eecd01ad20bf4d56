// variant-shim-test-host (Windows): loads plug-in DLLs the way Windows hosts
// do and runs a scripted sequence of calls, printing one line for each result.
//
//   variant-shim-test-host COMMAND...
//
//   load=PATH    LoadLibraryW(PATH); becomes current
//   vst=HOST     VSTPluginMain(HOST) of the current DLL
//   main=HOST    main(HOST), the older Windows entry
//   record       the magic and unique ID of the effect record that the last
//                vst= or main= call returned, as "record MAGIC ID" in hex,
//                or "record null"
//   inert        QVPluginMain(&x, 3), which a shim answers with null
//   threads=N    N threads call VSTPluginMain(1..N) at the same moment
//   calls=PATH   what the recording main plug-in at PATH has recorded,
//                without loading it where it is not loaded
//   open=PATH    LoadLibraryW(PATH), as a host that scans a plug-in; kept for
//                close-opened, not current
//   close-opened one FreeLibrary for each open so far, as a host that is done
//                scanning
//   errormode    this thread's error mode, and the process's
//   load-counted=PATH  load=PATH, and then every K32EnumProcessModules call
//                the DLL makes, through its import of it, is counted
//   module-lists how many K32EnumProcessModules calls the DLLs loaded by
//                load-counted have made so far
//   guard=PATH,PROTECT  LoadLibraryW(PATH), kept, and its resource
//                directory's pages given the protection PROTECT (hex), as a
//                packer or copy-protection layer may guard its own
//   guarded=PATH the protection of the first page of PATH's resource
//                directory now, hex: whether anything touched a guard page
//   rename=FROM|TO  MoveFileW(FROM, TO), a file or a folder, as an updater
//                does between a host's load and its first call
//
// HOST values are hexadecimal. Paths are absolute (Windows' search order
// would decide otherwise what a bare name loads) and may be any Unicode.
//
// On 32-bit x86 every entry call is checked for the C calling convention: an
// entry that leaves the stack pointer elsewhere than a cdecl callee does is
// reported on stderr, and the host exits with status 4.

#include <windows.h>
#include <shellapi.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/recording_main.h"
#include "host/print_calls.h"
#include "vst2/vst2_abi.h"

namespace {

using EntryProc = void*(__cdecl*)(void*);
using VariantEntryProc = void*(__cdecl*)(void*, std::uint32_t);

HMODULE gCurrent = nullptr;
std::vector<HMODULE> gOpened;  // by open=, until close-opened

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

#if defined(__i386__)
// A wrong calling convention need not crash: a stdcall callee removes its own
// arguments, and compiled callers often restore the stack pointer from their
// frame and carry on. So the entries are called from code of known shape, which
// pushes the arguments itself and measures the stack pointer at the return.
//
// Calls `proc` with `count` arguments as a cdecl caller does, the stack aligned
// to 16 bytes at the call as GCC's code expects, and returns its result.
// `*offset` is how many bytes the stack pointer stands above where a cdecl
// callee leaves it: 0, or 4 per argument for a stdcall one.
extern "C" void* CheckedCdeclCall(void* proc, const std::uintptr_t* args, int count,
                                  std::intptr_t* offset) asm("variant_shim_checked_cdecl_call");
asm(R"(
  .text
  .p2align 4
variant_shim_checked_cdecl_call:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  movl 12(%ebp), %esi
  movl 16(%ebp), %ecx
  leal 0(,%ecx,4), %eax
  movl %esp, %edx
  subl %eax, %edx
  andl $-16, %edx
  addl %eax, %edx
  movl %edx, %esp
1:
  testl %ecx, %ecx
  jz 2f
  decl %ecx
  pushl (%esi,%ecx,4)
  jmp 1b
2:
  movl %esp, %ebx
  call *8(%ebp)
  movl %esp, %ecx
  subl %ebx, %ecx
  movl 20(%ebp), %edx
  movl %ecx, (%edx)
  leal -8(%ebp), %esp
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");
#endif

// Calls the entry `name` at `proc` with `args` (one or two of them) and
// returns its result. On 32-bit x86 an entry that does not return as a cdecl
// function does is reported, and the process ends with status 4 whatever the
// call returned; any of the host's threads may find it, hence _Exit. Elsewhere
// there is one calling convention.
void* CheckedCall([[maybe_unused]] const char* name, void* proc, std::initializer_list<std::uintptr_t> args) {
#if defined(__i386__)
  std::intptr_t offset = 0;
  void* const result = CheckedCdeclCall(proc, args.begin(), static_cast<int>(args.size()), &offset);
  if (offset != 0) {
    std::fprintf(stderr, "%s left the stack pointer %ld bytes off: not the C calling convention\n", name,
                 static_cast<long>(offset));
    std::_Exit(4);
  }
  return result;
#else
  const std::uintptr_t* const arg = args.begin();
  if (args.size() == 2)
    return reinterpret_cast<VariantEntryProc>(proc)(reinterpret_cast<void*>(arg[0]),
                                                    static_cast<std::uint32_t>(arg[1]));
  return reinterpret_cast<EntryProc>(proc)(reinterpret_cast<void*>(arg[0]));
#endif
}

void Load(const std::wstring& path) {
  gCurrent = LoadLibraryW(path.c_str());
  if (gCurrent == nullptr) {
    std::printf("load failed: %lu\n", GetLastError());
    std::exit(2);
  }
  std::printf("load ok\n");
}

void Open(const std::wstring& path) {
  const HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    std::printf("open failed: %lu\n", GetLastError());
    std::exit(2);
  }
  gOpened.push_back(module);
  std::printf("open ok\n");
}

// Prints how many it freed, and whether every FreeLibrary succeeded.
void CloseOpened() {
  int failed = 0;
  for (const HMODULE module : gOpened) failed += FreeLibrary(module) ? 0 : 1;
  std::printf("close-opened %zu %s\n", gOpened.size(), failed == 0 ? "ok" : "failed");
  gOpened.clear();
}

// What the last Call returned, for `record`.
const void* gLastResult = nullptr;

using EnumModulesProc = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, LPDWORD);
EnumModulesProc gEnumModules = nullptr;  // the system's, as load-counted found it
long gModuleLists = 0;

BOOL WINAPI CountedEnumModules(HANDLE process, HMODULE* modules, DWORD size, LPDWORD needed) {
  ++gModuleLists;
  return gEnumModules(process, modules, size, needed);
}

const IMAGE_DATA_DIRECTORY& Directory(HMODULE module, int index) {
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* nt =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  return nt->OptionalHeader.DataDirectory[index];
}

// The slot of `module`'s import address table that holds the function it
// imports by the name `name`, from any DLL; null where it imports none so.
void** ImportSlot(HMODULE module, const char* name) {
  auto* const base = reinterpret_cast<unsigned char*>(module);
  const IMAGE_DATA_DIRECTORY& imports = Directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
  if (imports.VirtualAddress == 0) return nullptr;
  for (auto* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); dll->Name != 0; ++dll) {
    const auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
        base + (dll->OriginalFirstThunk ? dll->OriginalFirstThunk : dll->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) == 0) {
        return reinterpret_cast<void**>(&slots->u1.Function);
      }
    }
  }
  return nullptr;
}

// Points gCurrent's import of K32EnumProcessModules at the counter.
void CountModuleLists() {
  void** const slot = ImportSlot(gCurrent, "K32EnumProcessModules");
  DWORD previous = 0;
  if (slot == nullptr || !VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &previous)) {
    std::printf("load-counted: no import of K32EnumProcessModules to count\n");
    std::exit(6);
  }
  gEnumModules = reinterpret_cast<EnumModulesProc>(*slot);
  *slot = reinterpret_cast<void*>(&CountedEnumModules);
  VirtualProtect(slot, sizeof *slot, previous, &previous);
}

void Guard(const std::wstring& value) {
  const std::size_t comma = value.rfind(L',');
  const HMODULE module = LoadLibraryW(value.substr(0, comma).c_str());
  const IMAGE_DATA_DIRECTORY* resources =
      module != nullptr ? &Directory(module, IMAGE_DIRECTORY_ENTRY_RESOURCE) : nullptr;
  DWORD previous = 0;
  if (resources == nullptr || resources->VirtualAddress == 0 ||
      !VirtualProtect(reinterpret_cast<unsigned char*>(module) + resources->VirtualAddress, resources->Size,
                      static_cast<DWORD>(ParseHex(value.substr(comma + 1))), &previous)) {
    std::printf("guard failed: %lu\n", GetLastError());
    std::exit(7);
  }
  gOpened.push_back(module);
  std::printf("guard ok\n");
}

void Guarded(const std::wstring& path) {
  const HMODULE module = GetModuleHandleW(path.c_str());
  MEMORY_BASIC_INFORMATION region{};
  if (module == nullptr || VirtualQuery(reinterpret_cast<unsigned char*>(module) +
                                            Directory(module, IMAGE_DIRECTORY_ENTRY_RESOURCE).VirtualAddress,
                                        &region, sizeof region) == 0) {
    std::printf("guarded unknown\n");
    return;
  }
  std::printf("guarded %lx\n", region.Protect);
}

void Call(const char* label, const char* entry, std::uintptr_t host) {
  gLastResult = CheckedCall(entry, Symbol(entry), {host});
  std::printf("%s %" PRIxPTR " %" PRIxPTR "\n", label, host, reinterpret_cast<std::uintptr_t>(gLastResult));
}

void Record() {
  const auto* effect = static_cast<const Vst2Effect*>(gLastResult);
  if (effect == nullptr) {
    std::printf("record null\n");
  } else {
    std::printf("record %08" PRIx32 " %08" PRIx32 "\n", static_cast<std::uint32_t>(effect->magic),
                static_cast<std::uint32_t>(effect->uniqueID));
  }
}

void Inert() {
  int dummy = 0;
  const void* const result =
      CheckedCall("QVPluginMain", Symbol("QVPluginMain"), {reinterpret_cast<std::uintptr_t>(&dummy), 3});
  std::printf("inert %" PRIxPTR "\n", reinterpret_cast<std::uintptr_t>(result));
}

void Threads(int count) {
  if (count <= 0) return;
  void* const proc = Symbol("VSTPluginMain");
  std::vector<std::uintptr_t> results(static_cast<std::size_t>(count));
  // Every thread waits on one event, set once all have started: a wait, not
  // a spin, so that waiting threads do not starve those still starting.
  const HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      WaitForSingleObject(start, INFINITE);
      results[static_cast<std::size_t>(i)] =
          reinterpret_cast<std::uintptr_t>(CheckedCall("VSTPluginMain", proc, {static_cast<std::uintptr_t>(i + 1)}));
    });
  }
  SetEvent(start);
  for (std::thread& t : threads) t.join();
  CloseHandle(start);
  for (int i = 0; i < count; ++i) std::printf("thread %x %" PRIxPTR "\n", i + 1, results[static_cast<std::size_t>(i)]);
}

void Calls(const std::wstring& path) {
  const HMODULE main = GetModuleHandleW(path.c_str());
  variant_shim::test_host::PrintCalls(
      main != nullptr, main == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(main, "FixtureRecord")));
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
    } else if (command == L"open") {
      Open(value);
    } else if (command == L"close-opened") {
      CloseOpened();
    } else if (command == L"vst") {
      Call("vst", "VSTPluginMain", ParseHex(value));
    } else if (command == L"main") {
      Call("main", "main", ParseHex(value));
    } else if (command == L"record") {
      Record();
    } else if (command == L"inert") {
      Inert();
    } else if (command == L"threads") {
      Threads(static_cast<int>(std::wcstol(value.c_str(), nullptr, 10)));
    } else if (command == L"calls") {
      Calls(value);
    } else if (command == L"rename") {
      const std::size_t bar = value.find(L'|');
      if (bar == std::wstring::npos || !MoveFileW(value.substr(0, bar).c_str(), value.substr(bar + 1).c_str())) {
        std::printf("rename failed: %lu\n", GetLastError());
        return 5;
      }
      std::printf("rename ok\n");
    } else if (command == L"load-counted") {
      Load(value);
      CountModuleLists();
    } else if (command == L"module-lists") {
      std::printf("module-lists %ld\n", gModuleLists);
    } else if (command == L"guard") {
      Guard(value);
    } else if (command == L"guarded") {
      Guarded(value);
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
