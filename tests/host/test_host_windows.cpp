// The test host's part for Windows: DLLs loaded as Windows hosts load them,
// the C calling convention checked on 32-bit x86, and what a Windows host's
// process may do to a module.
//
//   load=PATH    LoadLibraryW(PATH)
//   open=PATH    LoadLibraryW(PATH), undone by one FreeLibrary
//   main=HOST    main(HOST), the older Windows entry
//   inert        QVPluginMain(&x, 3), which a shim answers with null
//   errormode    this thread's error mode, and the process's
//   load-counted=PATH  load=PATH, and then every K32EnumProcessModules call
//                the DLL makes, through its import of it, is counted
//   module-lists how many K32EnumProcessModules calls the DLLs loaded by
//                load-counted have made so far
//   guard=PATH,PROTECT  LoadLibraryW(PATH), kept for close-opened, and its
//                resource directory's pages given the protection PROTECT
//                (hex), as a packer or copy-protection layer may guard its
//                own
//   guarded=PATH the protection of the first page of PATH's resource
//                directory now, hex: whether anything touched a guard page
//   rename=FROM|TO  MoveFileW(FROM, TO), a file or a folder, as an updater
//                does between a host's load and its first call; a failure
//                ends the host with status 5
//
// Paths are absolute (Windows' search order would decide otherwise what a
// bare name loads) and may be any Unicode: the host reads its command line
// as UTF-16 and hands the commands UTF-8, which it turns back into UTF-16
// for each call of the system. A command line that is not valid UTF-16 ends
// the host with status 70. It prints no "lookups" line at exit.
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
#include <vector>

#include "host/test_host.h"

namespace variant_shim::test_host {

namespace {

using EntryProc = void*(__cdecl*)(void*);
using VariantEntryProc = void*(__cdecl*)(void*, std::uint32_t);

HMODULE gCurrent = nullptr;

// `text` in UTF-16; "" where it is not valid UTF-8, which the host's own
// conversion of its command line never makes.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), size);
  }
  return wide;
}

// `text` in UTF-8; false where it is not valid UTF-16 (a lone surrogate),
// which UTF-8 cannot carry.
bool Utf8(const wchar_t* text, std::string& utf8) {
  utf8.clear();
  const int length = static_cast<int>(std::wcslen(text));
  if (length == 0) return true;
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return false;
  utf8.resize(static_cast<std::size_t>(size));
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, utf8.data(), size, nullptr, nullptr) == size;
}

std::string LastError() { return std::to_string(GetLastError()); }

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

// Calls the entry `name` at `proc` with `args` (one or two of them) and
// returns its result. An entry that does not return as a cdecl function does
// is reported, and the process ends with status 4 whatever the call
// returned; any of the host's threads may find it, hence _Exit.
void* CheckedCall(const char* name, void* proc, std::initializer_list<std::uintptr_t> args) {
  std::intptr_t offset = 0;
  void* const result = CheckedCdeclCall(proc, args.begin(), static_cast<int>(args.size()), &offset);
  if (offset != 0) {
    std::fprintf(stderr, "%s left the stack pointer %ld bytes off: not the C calling convention\n", name,
                 static_cast<long>(offset));
    std::_Exit(4);
  }
  return result;
}
#else
// Calls the entry at `proc` with `args` (one or two of them) and returns its
// result: there is one calling convention, nothing to check.
void* CheckedCall(const char*, void* proc, std::initializer_list<std::uintptr_t> args) {
  const std::uintptr_t* const arg = args.begin();
  if (args.size() == 2)
    return reinterpret_cast<VariantEntryProc>(proc)(reinterpret_cast<void*>(arg[0]),
                                                    static_cast<std::uint32_t>(arg[1]));
  return reinterpret_cast<EntryProc>(proc)(reinterpret_cast<void*>(arg[0]));
}
#endif

}  // namespace

std::vector<std::string> Arguments(int, char**) {
  int argc = 0;
  wchar_t** const argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) std::exit(70);
  std::vector<std::string> arguments(static_cast<std::size_t>(argc > 1 ? argc - 1 : 0));
  for (int i = 1; i < argc; ++i) {
    if (!Utf8(argv[i], arguments[static_cast<std::size_t>(i - 1)])) std::exit(70);
  }
  LocalFree(argv);
  return arguments;
}

void StartOutput() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

bool LoadCurrent(const std::string& path, std::string& error) {
  const HMODULE module = LoadLibraryW(Wide(path).c_str());
  if (module == nullptr) {
    error = LastError();
    return false;
  }
  gCurrent = module;
  return true;
}

// FARPROC's own type is not the entries'; through void* the cast is exact.
void* FindEntry(const char* name) {
  return gCurrent ? reinterpret_cast<void*>(GetProcAddress(gCurrent, name)) : nullptr;
}

bool Open(const std::string& path, std::string& error) {
  const HMODULE module = LoadLibraryW(Wide(path).c_str());
  if (module == nullptr) {
    error = LastError();
    return false;
  }
  KeepOpened([module] { return FreeLibrary(module) != 0; });
  return true;
}

void* CallEntry(const char* name, void* proc, std::uintptr_t host) { return CheckedCall(name, proc, {host}); }

void* CallVariantEntry(const char* name, void* proc, std::uintptr_t host, std::uint32_t flags) {
  return CheckedCall(name, proc, {host, flags});
}

std::string OtherInertEntries() { return std::string(); }

void* LoadedRecord(const std::string& path, bool& loaded) {
  const HMODULE main = GetModuleHandleW(Wide(path).c_str());
  loaded = main != nullptr;
  return main == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(main, "FixtureRecord"));
}

int Finish() { return 0; }

namespace {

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

void Guard(const std::string& value) {
  const auto [path, protection] = SplitAtLast(value, ',');
  const HMODULE module = LoadLibraryW(Wide(path).c_str());
  const IMAGE_DATA_DIRECTORY* resources =
      module != nullptr ? &Directory(module, IMAGE_DIRECTORY_ENTRY_RESOURCE) : nullptr;
  DWORD previous = 0;
  if (resources == nullptr || resources->VirtualAddress == 0 ||
      !VirtualProtect(reinterpret_cast<unsigned char*>(module) + resources->VirtualAddress, resources->Size,
                      static_cast<DWORD>(ParseHex(protection)), &previous)) {
    std::printf("guard failed: %lu\n", GetLastError());
    std::exit(7);
  }
  KeepOpened([module] { return FreeLibrary(module) != 0; });
  std::printf("guard ok\n");
}

void Guarded(const std::string& path) {
  const HMODULE module = GetModuleHandleW(Wide(path).c_str());
  MEMORY_BASIC_INFORMATION region{};
  if (module == nullptr || VirtualQuery(reinterpret_cast<unsigned char*>(module) +
                                            Directory(module, IMAGE_DIRECTORY_ENTRY_RESOURCE).VirtualAddress,
                                        &region, sizeof region) == 0) {
    std::printf("guarded unknown\n");
    return;
  }
  std::printf("guarded %lx\n", region.Protect);
}

void Rename(const std::string& value) {
  const std::size_t bar = value.find('|');
  if (bar == std::string::npos || !MoveFileW(Wide(value.substr(0, bar)).c_str(), Wide(value.substr(bar + 1)).c_str())) {
    std::printf("rename failed: %lu\n", GetLastError());
    std::exit(5);
  }
  std::printf("rename ok\n");
}

}  // namespace

std::vector<Command> SystemCommands() {
  return {
      {"main", [](const std::string& value) { Call("main", "main", ParseHex(value)); }},
      {"rename", Rename},
      {"load-counted",
       [](const std::string& path) {
         std::string error;
         const bool loaded = LoadCurrent(path, error);
         ReportLoad(loaded, error);
         CountModuleLists();
       }},
      {"module-lists", [](const std::string&) { std::printf("module-lists %ld\n", gModuleLists); }},
      {"guard", Guard},
      {"guarded", Guarded},
      {"errormode",
       [](const std::string&) { std::printf("errormode %lu %u\n", GetThreadErrorMode(), GetErrorMode()); }},
  };
}

}  // namespace variant_shim::test_host
