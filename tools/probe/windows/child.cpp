// The load's child on Windows: the probe started again by CreateProcessW,
// suspended until it is in a job object of its own, reporting through an
// anonymous pipe. Ending the job ends the child and every process it
// started (they are in the job unless they broke away, which the job does
// not allow); closing the probe's last handle to the job ends them too,
// however the probe itself ends.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/windows/text.h"
#include "tools/probe/channel.h"
#include "tools/probe/child.h"
#include "tools/probe/windows/command_line.h"
#include "tools/probe/windows/error_text.h"

namespace variant_shim::probe {
namespace {

// "exception 0xc0000005, an access violation".
std::string ExceptionText(std::uint32_t code) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%08x", static_cast<unsigned>(code));
  std::string text = std::string("exception ") + number;
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return text + ", an access violation";
    case EXCEPTION_IN_PAGE_ERROR:
      return text + ", a page that could not be read in";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return text + ", an illegal instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return text + ", an integer division by zero";
    case EXCEPTION_STACK_OVERFLOW:
      return text + ", a stack overflow";
    case EXCEPTION_BREAKPOINT:
      return text + ", a breakpoint";
    default:
      return text;
  }
}

// An inheritable copy of the standard handle `which`, or null where the
// probe has none.
HANDLE InheritableStandard(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

void CloseIfOpen(HANDLE handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

// Appends what `pipe` holds now, without waiting for more: a process that
// the plug-in started may hold the pipe's other end.
void Drain(HANDLE pipe, std::string& into) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
    std::string buffer(available, '\0');
    DWORD got = 0;
    if (!ReadFile(pipe, buffer.data(), available, &got, nullptr) || got == 0) return;
    into.append(buffer.data(), got);
  }
}

// A job whose processes all end when its last handle is closed; null where
// the system makes none.
HANDLE KillOnCloseJob() {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// The child's end of the channel, as BecomeChild opened it.
HANDLE gChannel = nullptr;

// A crash that nothing in the child handled: reported, then the child ends
// at once, with the crash's code. Ending it here keeps the system's crash
// handling (a dialog on Windows, a debugger that Wine starts, which prints
// on the child's streams and stays behind) out of the load.
LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* exception) {
  const std::uint32_t code = exception != nullptr && exception->ExceptionRecord != nullptr
                                 ? static_cast<std::uint32_t>(exception->ExceptionRecord->ExceptionCode)
                                 : 0xC0000001u;
  SendCrash(code);
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

std::string OwnExecutable() {
  for (DWORD size = MAX_PATH; size <= 32768 * 2; size *= 2) {
    std::wstring path(size, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
    if (length == 0) return {};
    if (length < size) {
      path.resize(length);
      return Utf16ToUtf8(path).value_or(std::string());
    }
  }
  return {};
}

ChildEnd RunChild(const std::string& program, std::vector<std::string> arguments, unsigned seconds) {
  ChildEnd end;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE reader = nullptr, writer = nullptr;
  if (!CreatePipe(&reader, &writer, &inheritable, 1 << 16)) {
    end.failure = "no pipe: " + ErrorText(GetLastError());
    return end;
  }
  SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
  arguments.insert(arguments.begin() + 1, std::to_string(reinterpret_cast<std::uintptr_t>(writer)));
  const std::optional<std::wstring> wideProgram = Utf8ToUtf16(program);
  std::wstring line = L"\"" + wideProgram.value_or(std::wstring()) + L"\"";
  for (const std::string& argument : arguments) {
    line.push_back(L' ');
    AppendQuoted(line, Utf8ToUtf16(argument).value_or(std::wstring()));
  }

  // What the plug-in prints goes to the probe's error stream, never into
  // its table or JSON.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = InheritableStandard(STD_INPUT_HANDLE);
  startup.hStdOutput = InheritableStandard(STD_ERROR_HANDLE);
  startup.hStdError = InheritableStandard(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  const HANDLE job = KillOnCloseJob();
  const bool created = wideProgram && CreateProcessW(wideProgram->c_str(), line.data(), nullptr, nullptr, TRUE,
                                                     CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
  const DWORD createError = GetLastError();
  for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError, writer}) CloseIfOpen(handle);
  if (!created) {
    CloseIfOpen(job);
    CloseHandle(reader);
    end.failure = ErrorText(createError);
    return end;
  }
  // A probe that itself runs in a job where nested jobs are not allowed
  // (before Windows 8) loads all the same, ending only the child.
  const bool inJob = job != nullptr && AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);

  const DWORD waited = WaitForSingleObject(process.hProcess, seconds * 1000);
  // Ended or not, what the child started goes now.
  if (inJob) TerminateJobObject(job, 1);
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  Drain(reader, end.bytes);
  CloseHandle(reader);
  CloseIfOpen(job);

  if (waited == WAIT_TIMEOUT) {
    end.kind = ChildEnd::kHung;
  } else if (waited != WAIT_OBJECT_0) {
    end.failure = ErrorText(GetLastError());
  } else if (const std::optional<std::uint32_t> crash = Parse(end.bytes).crash) {
    end.kind = ChildEnd::kCrashed;
    end.crash = ExceptionText(*crash);
  } else if ((exitCode & 0xC0000000u) == 0xC0000000u) {
    // An error status, as a crash ends a process that its filter did not
    // reach (a stack overflow, a fail-fast).
    end.kind = ChildEnd::kCrashed;
    end.crash = ExceptionText(exitCode);
  } else {
    end.kind = ChildEnd::kExited;
    end.exitStatus = exitCode;
  }
  return end;
}

bool BecomeChild(const std::string& channel, unsigned) {
  char* rest = nullptr;
  const unsigned long long value = std::strtoull(channel.c_str(), &rest, 10);
  if (channel.empty() || *rest != '\0' || value == 0) return false;
  gChannel = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
  DWORD flags = 0;
  if (!GetHandleInformation(gChannel, &flags)) return false;
  SetHandleInformation(gChannel, HANDLE_FLAG_INHERIT, 0);
  // No dialog for a missing DLL or a crash: a scan runs unattended.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(&EndOnCrash);
  return true;
}

void SendToParent(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    DWORD sent = 0;
    if (!WriteFile(gChannel, bytes, static_cast<DWORD>(size), &sent, nullptr) || sent == 0) return;
    bytes += sent;
    size -= sent;
  }
}

void EndChild() {
  TerminateProcess(GetCurrentProcess(), 0);
  for (;;) Sleep(INFINITE);
}

}  // namespace variant_shim::probe
