// Linux: the probe is a child subreaper, and it finds the processes that
// came to it in /proc.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/probe/child.h"
#include "tools/probe/posix/child_system.h"

namespace variant_shim::probe {
namespace {

// The processes whose parent is the probe, from each one's stat line (the
// parent's ID is the second field after the name, which ends with the
// line's last ')').
std::vector<pid_t> OwnChildren() {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    // Read with read(2): a process that ends meanwhile makes the read fail
    // (ESRCH), which a stream buffer would throw.
    const int fd = ::open((std::string("/proc/") + entry->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[1024];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0) continue;
    const std::string line(buffer, static_cast<std::size_t>(got));
    const std::size_t name = line.rfind(')');
    if (name == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(line.c_str() + name + 1, " %c %ld", &state, &parent) == 2 && parent == self) {
      children.push_back(static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  return children;
}

}  // namespace

// Runs the probe itself, as Linux names it: the file it was started from,
// even where that name now leads elsewhere.
std::string OwnExecutable() { return "/proc/self/exe"; }

void KeepOrphansInReach() { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

// A killed orphan's own children come to the probe in turn: rounds until
// none is left, a bounded number of them, against a process that forks
// faster than it is ended.
void EndOrphans() {
  for (int round = 0; round < 100; ++round) {
    const std::vector<pid_t> orphans = OwnChildren();
    if (orphans.empty()) return;
    for (const pid_t orphan : orphans) ::kill(orphan, SIGKILL);
    for (const pid_t orphan : orphans) {
      while (::waitpid(orphan, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

}  // namespace variant_shim::probe
