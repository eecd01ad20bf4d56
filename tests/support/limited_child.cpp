/*
 * Runs work in a forked child whose address space may grow by only headroom bytes, and brings its
 * string back through a pipe. The exit status tells the parent whether the text is complete; any
 * ending but kAnswered gives nullopt.
 */
#include "support/limited_child.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace variant_shim::test {
namespace {

enum ChildStatus { kAnswered = 0, kNoLimit = 3, kNotWritten = 4, kThrew = 5 };

// In the child: never returns into the caller's code, whatever happens.
[[noreturn]] void RunChild(const std::function<std::string()>& work, std::uint64_t headroom, int out) {
  // Where this file cannot be opened, work runs without a limit.
  std::ifstream statm("/proc/self/statm");
  if (statm) {
    long pages = 0;
    statm >> pages;
    // The current size plus headroom: 1000 pages of 4096 bytes and a headroom of 1048576 give
    // 5144576.
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + headroom;
    const rlimit bound{limit, limit};
    if (pages <= 0 || ::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(kNoLimit);
  }
  std::string text;
  try {
    text = work();
  } catch (...) {
    ::_exit(kThrew);
  }
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t wrote = ::write(out, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) ::_exit(kNotWritten);
    done += static_cast<std::size_t>(wrote);
  }
  ::_exit(kAnswered);
}

}  // namespace

std::optional<std::string> RunWithAddressSpaceHeadroom(const std::function<std::string()>& work,
                                                       std::uint64_t headroom) {
  int ends[2];
  if (::pipe(ends) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    RunChild(work, headroom, ends[1]);
  }
  ::close(ends[1]);
  std::string text;
  char buffer[4096];
  // Reads to the end before waiting, since a child with more text than the pipe holds blocks until
  // it is read.
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  int status = 0;
  // A failed fork is caught only here; the loop above has then ended at once, as no write end was
  // open.
  if (child < 0 || ::waitpid(child, &status, 0) != child) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != kAnswered) return std::nullopt;
  return text;
}

}  // namespace variant_shim::test
