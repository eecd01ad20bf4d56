// The load's child on POSIX systems: the probe started again by posix_spawn,
// in a process group of its own, reporting through a pipe. A pipe, not
// shared memory, because no mapping survives exec; and the parent never
// waits for the pipe's end, which a process that the plug-in started may
// hold open: it reads until the child itself has ended.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

#include "tools/probe/child.h"
#include "tools/probe/posix/child_system.h"

extern char** environ;

namespace variant_shim::probe {
namespace {

// How long the parent waits beyond the child's own alarm before it ends the
// child itself. The alarm is the usual end of a hang; the parent's deadline
// is for a plug-in that ignores, blocks or re-arms SIGALRM.
constexpr unsigned kGraceSeconds = 2;

const char* SignalName(int signal) {
#if defined(__GLIBC__)
  const char* name = ::sigabbrev_np(signal);
  return name == nullptr ? "unknown" : name;
#else
  switch (signal) {
    case SIGSEGV:
      return "SEGV";
    case SIGBUS:
      return "BUS";
    case SIGILL:
      return "ILL";
    case SIGFPE:
      return "FPE";
    case SIGABRT:
      return "ABRT";
    case SIGTRAP:
      return "TRAP";
    case SIGKILL:
      return "KILL";
    default:
      return "unknown";
  }
#endif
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
// The child itself as well, should the plug-in have moved it to another
// group. Only while the child is not yet reaped, so that neither ID can have
// been given to another process.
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
  struct sigaction previous_[std::size(kEndingSignals)]{};
  bool installed_[std::size(kEndingSignals)] = {};
};

// Appends what the non-blocking `fd` holds now.
void Drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // the end, nothing more for now, or an error
    }
  }
}

enum class Waited { kEnded, kPastDeadline, kFailed };

// Waits until `child` has ended, leaving it unreaped (WNOWAIT), or until
// `deadline`, reading its channel meanwhile. Polls, with pauses that grow to
// 10 ms: a child that ends at once is seen at once, and a hang costs the
// parent a wake-up per 10 ms.
Waited WaitUntil(pid_t child, int channel, std::chrono::steady_clock::time_point deadline, std::string& bytes) {
  using std::chrono::milliseconds;
  milliseconds pause(1);
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return Waited::kFailed;
    }
    if (info.si_pid == child) return Waited::kEnded;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Waited::kPastDeadline;
    const auto wait = std::min<std::chrono::steady_clock::duration>(pause, deadline - now);
    pollfd readable{channel, POLLIN, 0};
    const int timeout = static_cast<int>(std::chrono::duration_cast<milliseconds>(wait).count()) + 1;
    const int ready = ::poll(&readable, 1, timeout);
    if (ready > 0 && (readable.revents & POLLIN) != 0) {
      Drain(channel, bytes);
      continue;
    }
    // Every writer gone (the child closed its end, or ended) while the child
    // has not ended yet: poll returns at once from now on, so pause here.
    if (ready > 0) std::this_thread::sleep_for(wait);
    pause = std::min(pause * 2, milliseconds(10));
  }
}

// The child's end of the channel, as BecomeChild opened it.
int gChannel = -1;

}  // namespace

ChildEnd RunChild(const std::string& program, std::vector<std::string> arguments, unsigned seconds) {
  ChildEnd end;
  int channel[2];
  if (::pipe(channel) != 0) {
    end.failure = std::string("no pipe: ") + std::strerror(errno);
    return end;
  }
  // The child inherits the write end only.
  ::fcntl(channel[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(channel[0], F_SETFL, O_NONBLOCK);
  arguments.insert(arguments.begin() + 1, std::to_string(channel[1]));
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The ending signals wait until the parent's handlers are in place, so that
  // none can end the probe and leave the child running.
  sigset_t ending, unblocked, defaults;
  sigemptyset(&ending);
  for (const int signal : kEndingSignals) sigaddset(&ending, signal);
  ::sigprocmask(SIG_BLOCK, &ending, &unblocked);
  // The child's own alarm must end it, even where the probe was started with
  // SIGALRM ignored.
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGALRM);
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_init(&actions);
  // A group of its own, so that the parent can end whatever the plug-in
  // starts; the mask as it was before the block above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &unblocked);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // What the plug-in prints goes to the probe's error stream, never into
  // its table or JSON.
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);

  KeepOrphansInReach();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + kGraceSeconds);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(channel[1]);
  if (spawned != 0) {
    ::sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    ::close(channel[0]);
    end.failure = std::strerror(spawned);
    return end;
  }
  int status = 0;
  Waited waited = Waited::kFailed;
  {
    const EndChildOnSignal endChildOnSignal(child);
    ::sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    waited = WaitUntil(child, channel[0], deadline, end.bytes);
    // Ended or not, the child's group goes now, while the unreaped child
    // still holds the group's ID: a helper that the plug-in started must
    // neither outlive the probe nor hold its streams open.
    KillChild(child);
    while (::waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) {
        waited = Waited::kFailed;
        break;
      }
    }
  }
  const int waitError = errno;
  EndOrphans();
  Drain(channel[0], end.bytes);
  ::close(channel[0]);
  if (waited == Waited::kFailed) {
    end.failure = std::strerror(waitError);
  } else if (waited == Waited::kPastDeadline || (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)) {
    end.kind = ChildEnd::kHung;
  } else if (WIFSIGNALED(status)) {
    end.kind = ChildEnd::kCrashed;
    end.crash = std::string("signal ") + SignalName(WTERMSIG(status));
  } else {
    end.kind = ChildEnd::kExited;
    end.exitStatus = static_cast<unsigned>(WEXITSTATUS(status));
  }
  return end;
}

bool BecomeChild(const std::string& channel, unsigned seconds) {
  char* rest = nullptr;
  const long fd = std::strtol(channel.c_str(), &rest, 10);
  if (channel.empty() || *rest != '\0' || fd < 3 || ::fcntl(static_cast<int>(fd), F_GETFD) < 0) return false;
  gChannel = static_cast<int>(fd);
  ::fcntl(gChannel, F_SETFD, FD_CLOEXEC);
  // Outside the terminal's foreground group, output to the terminal would
  // stop the child where the terminal has `tostop` set; ignoring SIGTTOU
  // lets it write, and SIGTTIN makes a read fail instead of stop. (A spawn
  // can set signals to their defaults only, so the child does this itself.)
  ::signal(SIGTTOU, SIG_IGN);
  ::signal(SIGTTIN, SIG_IGN);
  ::alarm(seconds);
  return true;
}

void SendToParent(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t sent = ::write(gChannel, bytes, size);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

void EndChild() { ::_exit(0); }

}  // namespace variant_shim::probe
