/*
 * Starts a program with posix_spawn, with its stdout and stderr each on a pipe, and reads both
 * until they end before collecting the exit status. Stderr goes into the result as it arrives.
 * Stdout is gathered whole and split into lines only at the end, and those lines are what the
 * prefix lookups search.
 */
#include "support/run_process.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

extern char** environ;

std::string ProcessResult::Line(const std::string& prefix) const {
  for (const std::string& line : lines) {
    // compare clamps the count to the line's length, so a line shorter than the prefix does not
    // match; an empty prefix matches the first line.
    if (line.compare(0, prefix.size(), prefix) == 0) return line;
  }
  return std::string();
}

std::vector<std::string> ProcessResult::Lines(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  }
  return found;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnvironment,
                         const std::string& workingDirectory) {
  ProcessResult result;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());

  std::vector<std::string> storage{program};
  storage.insert(storage.end(), args.begin(), args.end());
  // The pointers lead into the strings of `storage`, which must be complete by now and outlive the
  // spawn: a later insertion could move them.
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStorage;
  for (char** e = environ; *e != nullptr; ++e) envStorage.emplace_back(*e);
  envStorage.insert(envStorage.end(), extraEnvironment.begin(), extraEnvironment.end());
  std::vector<char*> envp;
  for (std::string& s : envStorage) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds a write end, read never reports end of file and the loop below would
  // not finish.
  close(out[1]);
  close(err[1]);

  std::string output;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  // Both pipes are polled together, since a child blocked on a full stderr pipe would never end
  // its stdout.
  while (spawned == 0 && open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (pollfd& fd : fds) {
      if (fd.fd < 0 || fd.revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fd.fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(fd.fd);
        // poll skips negative descriptors, so the finished pipe drops out while the other is still
        // read.
        fd.fd = -1;
        --open;
      } else {
        (&fd == &fds[0] ? output : result.errors).append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  if (spawned != 0) return result;

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // After death by a signal exitCode keeps its initial value.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);

  std::istringstream stream(output);
  // "a\n\nb\n" gives "a", "" and "b": empty lines are kept, and the final newline adds none.
  for (std::string line; std::getline(stream, line);) result.lines.push_back(line);
  return result;
}
