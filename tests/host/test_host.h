// The test host's parts. test_host.cpp holds the command loop and the
// commands of every system; each system's file (test_host_windows.cpp, or
// test_host_posix.cpp with test_host_linux.cpp or test_host_apple.cpp) holds
// what only that system has. tests/CMakeLists.txt links one system's files.
//
// Every function here is called from the main thread only, unless it says
// otherwise. One that prints a failure the script cannot go on from exits
// with the status its command documents, and does not return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/corefoundation.h"

namespace variant_shim::test_host {

// A command of the host's language: "NAME=VALUE", or "NAME" alone. `run` gets
// VALUE ("" where there is none), prints the command's lines, and ends the
// process with std::exit where the script cannot go on.
struct Command {
  const char* name;
  void (*run)(const std::string& value);
};

// ---- test_host.cpp, for the system parts.

// HOST values and other numbers written in hexadecimal.
std::uintptr_t ParseHex(const std::string& text);

// `value` split at its first `separator` (`SplitAtLast`: its last): what is
// before and what is after. Where there is none, all of `value` and "".
std::pair<std::string, std::string> SplitAt(const std::string& value, char separator);
std::pair<std::string, std::string> SplitAtLast(const std::string& value, char separator);

// The entry `name` of the current binary. Prints "missing NAME" and exits
// with status 3 where the binary has none, or none is current.
void* Entry(const char* name);

// Calls the one-argument entry `entry` of the current binary with `host`,
// keeps the result for "record", and prints "LABEL HOST RESULT".
void Call(const char* label, const char* entry, std::uintptr_t host);

// After a load of the current binary: prints "load ok", or "load failed:
// ERROR" and exits with status 2.
void ReportLoad(bool loaded, const std::string& error);

// Keeps what the host opened to scan (not current) until "close-opened",
// which calls `close` once, in the order opened; `close` tells whether the
// system's unload succeeded.
void KeepOpened(std::function<bool()> close);

// ---- Each system's part.

// The command line's arguments after the program's name, in UTF-8, each
// exactly as given.
std::vector<std::string> Arguments(int argc, char** argv);

// Sets stdout up before the first command so that each line reaches the
// reader whole, in the order printed, whichever thread prints it.
void StartOutput();

// Loads `path` as this system's hosts load a plug-in and makes it the
// current binary. false, with the system's reason in `error`, where it does
// not load; the current binary is then unchanged.
bool LoadCurrent(const std::string& path, std::string& error);

// The exported function `name` of the current binary; null where it has none
// or none is current.
void* FindEntry(const char* name);

// Loads `path` as a host that scans a plug-in does, and keeps it with
// KeepOpened. false, with the reason in `error`, where it does not load.
bool Open(const std::string& path, std::string& error);

// Calls an entry at `proc` as this system's hosts do: the VST 2 entries with
// the host callback, QVPluginMain with it and the flags. Any thread may call.
void* CallEntry(const char* name, void* proc, std::uintptr_t host);
void* CallVariantEntry(const char* name, void* proc, std::uintptr_t host, std::uint32_t flags);

// What "inert" prints after QVPluginMain's result: the results of the other
// inert entries this system's shims export, each after a space; "" where
// there are none.
std::string OtherInertEntries();

// The recording main plug-in's FixtureRecord where the binary at `path` is
// loaded in the process (`loaded`), without loading it; null where that
// binary exports none.
void* LoadedRecord(const std::string& path, bool& loaded);

// The commands only this system has.
std::vector<Command> SystemCommands();

// After the last command: prints what the system adds at the end, and
// returns the host's exit status (or ends the process itself).
int Finish();

// ---- Linux or Apple, for test_host_posix.cpp.

// The count as the host prints it after "lookups ": a number where the
// system lets the host see each lookup, "uncounted" where it does not. Called
// once, after every command has run.
std::string LookupCount();

// The bytes of heap blocks in use in the process, by the system allocator's
// own count.
std::size_t HeapInUse();

// The commands of this one of the POSIX systems alone.
std::vector<Command> PlatformCommands();

// Called after the "lookups" line, the host's last: ends the process itself
// where what a command did leaves it unable to exit normally.
void AfterLastLine();

// Makes the loader handle `handle` the current binary (for commands that load
// in a way of their own), and the current handle: null where the current
// binary is a bundle or none is loaded.
void SetCurrentHandle(void* handle);
void* CurrentHandle();

// The bundle of the folder `path`, owned by the caller; null where there is
// none.
CFBundleRef CreateBundle(const std::string& path);

}  // namespace variant_shim::test_host
