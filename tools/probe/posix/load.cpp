#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <type_traits>

#include "tools/probe/load.h"
#include "tools/probe/status.h"
#include "vst2/vst2_abi.h"

namespace variant_shim::probe {
namespace {

// How long the parent waits beyond the child's own alarm before it ends the
// child itself. The alarm is the usual end of a hang; the parent's deadline
// is for a plug-in that ignores, blocks or re-arms SIGALRM.
constexpr unsigned kGraceSeconds = 2;

// The memory the child shares with its parent: the report, and beside it the
// stage, which is atomic so that the parent reads the last one written
// whatever way the child ended. The report itself is read only after the
// child has ended.
struct Shared {
  std::atomic<int> stage{kStageStart};
  LoadReport report{};
};

static_assert(std::atomic<int>::is_always_lock_free, "the stage is shared with a child process");
static_assert(std::is_trivially_copyable_v<LoadReport>, "the report is copied out of shared memory");

const char* StageText(int stage) {
  switch (stage) {
    case kStageStart:
    case kStageDlopen: return "the binary was being loaded (in the loader or in its initialisers)";
    case kStageLookup: return "its VST 2 entry was looked up";
    case kStageEntry: return "its VST 2 entry ran";
    case kStageMagic: return "the effect record's magic was read";
    case kStageOpen: return "the effect was being opened (effOpen)";
    case kStageQuery: return "the effect was being asked for its name and properties";
    case kStageClose: return "the effect was being closed (effClose)";
    case kStageUnload: return "the binary was being unloaded (its finalisers ran)";
    default: return "the probe was finishing";
  }
}

std::intptr_t VST2_CALL ProbeHost(Vst2Effect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
  return opcode == kVst2HostVersion ? kVst2Version : 0;
}

void CopyText(char* to, std::size_t size, const char* from) {
  std::snprintf(to, size, "%s", from == nullptr ? "" : from);
}

// The host's side of one string request: a buffer far larger than the
// interface promises, because plug-ins overrun the promised sizes.
void AskString(Vst2Effect* effect, std::int32_t opcode, char* to, std::size_t size) {
  char buffer[1024] = {};
  effect->dispatcher(effect, opcode, 0, 0, buffer, 0.0f);
  buffer[sizeof buffer - 1] = '\0';
  CopyText(to, size, buffer);
}

// Runs in the child. Every outcome is written to `report`; `stage` tells the
// parent how far a crash let it get.
void LoadInChild(const Explanation& why, std::atomic<int>& stage, LoadReport& report) {
  report.status = kStatusProbeError;
  stage = kStageDlopen;
  // As hosts open plug-ins: lazy binding, local symbols.
  void* handle = ::dlopen(why.binary.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    CopyText(report.dlerror, sizeof report.dlerror, ::dlerror());
    report.status = kStatusCannotLoad;
    return;
  }
  stage = kStageLookup;
  const char* entryName = "VSTPluginMain";
  void* symbol = ::dlsym(handle, entryName);
  if (symbol == nullptr) {
    entryName = "main_macho";
    symbol = ::dlsym(handle, entryName);
  }
  if (symbol == nullptr) {
    report.status = kStatusNoEntry;
    return;
  }
  CopyText(report.entryName, sizeof report.entryName, entryName);

  stage = kStageEntry;
  Vst2Effect* effect = reinterpret_cast<Vst2PluginMainProc>(symbol)(&ProbeHost);
  if (effect == nullptr) {
    report.status = kStatusEntryNull;
    // The shim loads its main executable with every symbol bound at once; a
    // dependency it lacks shows only so.
    if (why.binaryIsShim && why.mainExportsEntry == Tri::Yes &&
        ::dlopen(why.mainExecutable.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
      CopyText(report.mainDlerror, sizeof report.mainDlerror, ::dlerror());
    }
    return;
  }
  stage = kStageMagic;
  report.magic = effect->magic;
  if (effect->magic != kVst2Magic) {
    report.status = kStatusWrongMagic;
    return;
  }

  stage = kStageOpen;
  effect->dispatcher(effect, kVst2EffOpen, 0, 0, nullptr, 0.0f);
  stage = kStageQuery;
  AskString(effect, kVst2EffGetEffectName, report.name, sizeof report.name);
  AskString(effect, kVst2EffGetVendorString, report.vendor, sizeof report.vendor);
  AskString(effect, kVst2EffGetProductString, report.product, sizeof report.product);
  report.vstVersion = effect->dispatcher(effect, kVst2EffGetVstVersion, 0, 0, nullptr, 0.0f);
  report.category = effect->dispatcher(effect, kVst2EffGetPlugCategory, 0, 0, nullptr, 0.0f);
  report.uniqueID = effect->uniqueID;
  report.version = effect->version;
  report.numInputs = effect->numInputs;
  report.numOutputs = effect->numOutputs;
  report.numParams = effect->numParams;
  report.numPrograms = effect->numPrograms;
  report.flags = effect->flags;
  stage = kStageClose;
  effect->dispatcher(effect, kVst2EffClose, 0, 0, nullptr, 0.0f);

  stage = kStageUnload;
  ::dlclose(handle);
  report.status = kStatusLoaded;
  stage = kStageDone;
}

const char* SignalName(int signal) {
#if defined(__GLIBC__)
  const char* name = ::sigabbrev_np(signal);
  return name == nullptr ? "unknown" : name;
#else
  switch (signal) {
    case SIGSEGV: return "SEGV";
    case SIGBUS: return "BUS";
    case SIGILL: return "ILL";
    case SIGFPE: return "FPE";
    case SIGABRT: return "ABRT";
    case SIGTRAP: return "TRAP";
    case SIGKILL: return "KILL";
    default: return "unknown";
  }
#endif
}

// A report read from memory that a crashed child may have left half written:
// every string ends inside its buffer.
void Terminate(LoadReport& report) {
  for (auto* text : {report.dlerror, report.mainDlerror}) text[sizeof report.dlerror - 1] = '\0';
  report.entryName[sizeof report.entryName - 1] = '\0';
  for (auto* text : {report.name, report.vendor, report.product}) text[sizeof report.name - 1] = '\0';
}

// The signals that end the probe by default and that a user or a session
// sends it: from the terminal, a hang-up, kill's default. The child runs in
// a process group of its own, which the terminal's signals do not reach, so
// the probe ends that group before it ends itself.
constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// The child being waited for, read by the handler below; 0 while none is.
std::atomic<pid_t> gWaitedChild{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read in a signal handler");

// The child's whole process group: what a plug-in started is ended with it.
// The child itself as well, should the plug-in have left the group.
void KillChild(pid_t child) {
  ::kill(-child, SIGKILL);
  ::kill(child, SIGKILL);
}

void EndChildThenProbe(int signal) {
  if (const pid_t child = gWaitedChild.load(); child > 0) KillChild(child);
  ::signal(signal, SIG_DFL);
  ::raise(signal);  // delivered once the handler returns: the probe ends as it would have
}

// While it lives, an ending signal first kills the child's process group.
// A signal that the probe was started ignoring stays ignored.
class EndChildOnSignal {
 public:
  explicit EndChildOnSignal(pid_t child) {
    gWaitedChild = child;
    struct sigaction action {};
    action.sa_handler = &EndChildThenProbe;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      struct sigaction& old = previous_[i];
      installed_[i] = ::sigaction(kEndingSignals[i], nullptr, &old) == 0 && old.sa_handler != SIG_IGN &&
                      ::sigaction(kEndingSignals[i], &action, nullptr) == 0;
    }
  }
  ~EndChildOnSignal() {
    gWaitedChild = 0;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      if (installed_[i]) ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
  }
  EndChildOnSignal(const EndChildOnSignal&) = delete;
  EndChildOnSignal& operator=(const EndChildOnSignal&) = delete;

 private:
  struct sigaction previous_[std::size(kEndingSignals)] {};
  bool installed_[std::size(kEndingSignals)] = {};
};

enum class Waited { kEnded, kPastDeadline, kFailed };

// Waits for `child` to end, until `deadline`. Polls, with pauses that grow to
// 10 ms: a child that ends at once is seen at once, and a hang costs the
// parent a wake-up per 10 ms.
Waited WaitUntil(pid_t child, std::chrono::steady_clock::time_point deadline, int& status) {
  using std::chrono::milliseconds;
  milliseconds pause(1);
  for (;;) {
    const pid_t got = ::waitpid(child, &status, WNOHANG);
    if (got == child) return Waited::kEnded;
    if (got < 0 && errno != EINTR) return Waited::kFailed;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Waited::kPastDeadline;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, milliseconds(10));
  }
}

}  // namespace

Loaded Load(const Explanation& why, unsigned seconds) {
  Loaded loaded;
  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    loaded.status = kStatusProbeError;
    loaded.error = std::string("The probe could not share memory with a child: ") + std::strerror(errno) + ".";
    return loaded;
  }
  auto* shared = new (memory) Shared;
  // The ending signals wait until the parent's handlers are in place, so that
  // none can end the probe and leave the child running.
  sigset_t ending, unblocked;
  sigemptyset(&ending);
  for (const int signal : kEndingSignals) sigaddset(&ending, signal);
  ::sigprocmask(SIG_BLOCK, &ending, &unblocked);
  std::fflush(nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + kGraceSeconds);
  const pid_t child = ::fork();
  if (child == 0) {
    // A group of its own, so that the parent can end whatever the plug-in
    // starts. Outside the terminal's foreground group, output to the terminal
    // would stop the child where the terminal has `tostop` set; ignoring
    // SIGTTOU lets it write, and SIGTTIN makes a read fail instead of stop.
    ::setpgid(0, 0);
    ::signal(SIGTTOU, SIG_IGN);
    ::signal(SIGTTIN, SIG_IGN);
    ::sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    // What the plug-in prints goes to the probe's error stream, never into
    // its table or JSON.
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    ::alarm(seconds);
    LoadInChild(why, shared->stage, shared->report);
    std::fflush(nullptr);
    ::_exit(0);
  }
  const int forkError = errno;
  int wait = 0;
  Waited waited = Waited::kFailed;
  if (child > 0) {
    ::setpgid(child, child);  // whichever of the two runs first; the other fails harmlessly
    const EndChildOnSignal endChildOnSignal(child);
    ::sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    waited = WaitUntil(child, deadline, wait);
    if (waited == Waited::kPastDeadline) {
      KillChild(child);
      waited = ::waitpid(child, &wait, 0) == child ? Waited::kPastDeadline : Waited::kFailed;
    }
    // A hang ended by the child's own alarm leaves what the plug-in started
    // as well.
    if (waited == Waited::kEnded && WIFSIGNALED(wait) && WTERMSIG(wait) == SIGALRM) KillChild(child);
  } else {
    ::sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    errno = forkError;
  }
  if (waited == Waited::kFailed) {
    loaded.status = kStatusProbeError;
    loaded.error = std::string("The probe could not run a child process: ") + std::strerror(errno) + ".";
  } else {
    const int stage = shared->stage.load();
    loaded.report = shared->report;
    Terminate(loaded.report);
    loaded.status = loaded.report.status;
    const std::string during = StageText(stage);
    if (waited == Waited::kPastDeadline || (WIFSIGNALED(wait) && WTERMSIG(wait) == SIGALRM)) {
      loaded.status = kStatusCrashed;
      loaded.error = "The plug-in did not finish within " + std::to_string(seconds) + " s; it hung while " + during +
                     ".";
    } else if (WIFSIGNALED(wait) && stage <= kStageDlopen) {
      loaded.status = kStatusCrashed;
      loaded.error = std::string("Loading the binary crashed (signal ") + SignalName(WTERMSIG(wait)) +
                     "), in the loader or in the binary's initialisers: the loader crashes so on a truncated or "
                     "damaged file.";
    } else if (WIFSIGNALED(wait)) {
      loaded.status = kStatusCrashed;
      loaded.error = std::string("The plug-in crashed (signal ") + SignalName(WTERMSIG(wait)) + ") while " + during +
                     ".";
    } else if (WIFEXITED(wait) && loaded.status == kStatusProbeError) {
      loaded.status = kStatusCrashed;
      loaded.error = "The plug-in ended the process (exit status " + std::to_string(WEXITSTATUS(wait)) +
                     ") while " + during + ".";
    }
  }
  shared->~Shared();
  ::munmap(memory, sizeof(Shared));

  const LoadReport& r = loaded.report;
  switch (loaded.status) {
    case kStatusLoaded: loaded.effect = true; break;
    case kStatusCannotLoad: loaded.error = std::string("The binary cannot be loaded: ") + r.dlerror + "."; break;
    case kStatusNoEntry:
      loaded.error = "The binary exports no VST 2 entry: neither VSTPluginMain nor main_macho.";
      if (why.binaryExportsMainEntry) loaded.error += " It exports QVPluginMain only: hosts reach it through its variant shims.";
      break;
    case kStatusEntryNull: loaded.error = WhyNull(why, r.mainDlerror); break;
    case kStatusWrongMagic: {
      char text[160];
      std::snprintf(text, sizeof text,
                    "Its VST 2 entry returned a record whose magic is 0x%08x, not 'VstP' (0x%08x): it is no "
                    "VST 2 effect.",
                    static_cast<unsigned>(r.magic), static_cast<unsigned>(kVst2Magic));
      loaded.error = text;
      break;
    }
    default: break;
  }
  return loaded;
}

}  // namespace variant_shim::probe
