// RunProcess for Windows: CreateProcessW with a command line quoted so that
// the child's CommandLineToArgvW (and the C runtime's) give back exactly the
// arguments, spaces, parentheses and any Unicode included.

#include <windows.h>

#include <cwchar>
#include <functional>
#include <thread>

#include "support/run_process.h"
#include "support/wide.h"
#include "tools/probe/windows/command_line.h"

namespace variant_shim::test {

namespace {

// Blocks until ReadFile fails, as it does once the last write handle to the pipe is closed and the
// buffered bytes are read.
void Drain(HANDLE pipe, std::string& sink) {
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) sink.append(buffer, read);
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                         bool replaceEnvironment, const std::string& workingDirectory) {
  ProcessResult result;
  if (command.empty()) return result;
  std::wstring line;
  for (const std::string& arg : command) {
    if (!line.empty()) line.push_back(L' ');
    variant_shim::probe::AppendQuoted(line, Wide(arg));
  }

  // A block of "NAME=value" strings, each zero-terminated, and a last zero.
  std::wstring block;
  if (!replaceEnvironment) {
    if (wchar_t* inherited = GetEnvironmentStringsW()) {
      // Each step passes one string and its zero; the empty string after the last entry stops the
      // walk.
      for (const wchar_t* entry = inherited; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        block.append(entry).push_back(L'\0');
      }
      FreeEnvironmentStringsW(inherited);
    }
  }
  for (const std::string& entry : environment) block.append(Wide(entry)).push_back(L'\0');
  block.push_back(L'\0');

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inheritable, 0)) return result;
  if (!CreatePipe(&errRead, &errWrite, &inheritable, 0)) {
    CloseHandle(outRead);
    CloseHandle(outWrite);
    return result;
  }
  // The pipes were created with both ends inheritable; the child is to get the write ends only.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  const std::wstring directory = Wide(workingDirectory);
  // CreateProcessW may write into the command line, hence the mutable data(). With no application
  // name given, it takes the program from the first quoted argument. The flag tells it that the
  // block is UTF-16.
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                     directory.empty() ? nullptr : directory.c_str(), &startup, &process);
  // The parent's own write handles must go before draining, or the reads would wait forever even
  // after the child has ended.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (started) {
    // One thread for each stream: reading them in turn could deadlock with a child that fills the
    // pipe not yet being read. The join comes before `result` is returned, as the thread writes
    // into it.
    std::thread errors(Drain, errRead, std::ref(result.err));
    Drain(outRead, result.out);
    errors.join();
    // A child can close its streams and run on, so their end does not yet mean that there is an
    // exit code.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code)) {
      result.exited = true;
      // The code is unsigned, so large ones turn negative: 0xC0000005 becomes -1073741819.
      result.status = static_cast<int>(code);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
  return result;
}

}  // namespace variant_shim::test
