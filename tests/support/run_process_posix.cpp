#include "support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace variant_shim::test {

namespace {

// Where the child starts. posix_spawn_file_actions_addchdir_np is in glibc
// from 2.29 and in macOS from 10.15, which may be later than the deployment
// target.
bool StartIn(posix_spawn_file_actions_t* actions, const std::string& folder) {
#if defined(__APPLE__)
  if (__builtin_available(macOS 10.15, *)) return posix_spawn_file_actions_addchdir_np(actions, folder.c_str()) == 0;
  return false;
#else
  return posix_spawn_file_actions_addchdir_np(actions, folder.c_str()) == 0;
#endif
}

// A pipe whose ends no other child inherits (pipe2 is not on every system).
bool ClosedOnExecPipe(int ends[2]) {
  if (::pipe(ends) != 0) return false;
  for (int i = 0; i < 2; ++i) ::fcntl(ends[i], F_SETFD, FD_CLOEXEC);
  return true;
}

}  // namespace

// posix_spawn, not fork: the parent may be large (a benchmark that has loaded
// hundreds of objects), and its pages are not copied for a child that execs
// at once.
ProcessResult RunProcess(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                         bool replaceEnvironment, const std::string& workingDirectory) {
  ProcessResult result;
  if (command.empty()) return result;
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (!replaceEnvironment) {
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  }
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  int out[2];
  int err[2];
  if (!ClosedOnExecPipe(out)) return result;
  if (!ClosedOnExecPipe(err)) {
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t child = -1;
  const int spawned = !workingDirectory.empty() && !StartIn(&actions, workingDirectory)
                          ? ENOSYS
                          : ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return result;
  }
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int wait = 0;
  while (::waitpid(child, &wait, 0) < 0 && errno == EINTR) {
  }
  result.exited = WIFEXITED(wait);
  result.status = result.exited ? WEXITSTATUS(wait) : -1;
  return result;
}

}  // namespace variant_shim::test
