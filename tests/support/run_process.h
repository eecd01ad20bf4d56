// Runs a program in a fresh process, without a shell (the tests and the
// benchmarks hand it paths with spaces and parentheses), and collects what
// it printed. The one process runner of the tests and the benchmarks.
#pragma once

#include <string>
#include <vector>

namespace variant_shim::test {

struct ProcessResult {
  bool exited = false;  // false: killed by a signal, or never started
  int status = -1;      // the exit status where `exited`
  std::string out;
  std::string err;

  // The first line of `out` that starts with `prefix`, or "" where none does.
  std::string Line(const std::string& prefix) const;
  // Every line of `out` that starts with `prefix`.
  std::vector<std::string> Lines(const std::string& prefix) const;
};

// `command[0]` is the program: a path, or a name looked up in PATH.
// `environment` entries ("NAME=value") replace the whole environment where
// `replaceEnvironment` is true and are added to the inherited one otherwise.
// A non-empty `workingDirectory` is where the program starts. Returns once
// the program has ended and both its streams are closed.
ProcessResult RunProcess(const std::vector<std::string>& command, const std::vector<std::string>& environment = {},
                         bool replaceEnvironment = false, const std::string& workingDirectory = {});

}  // namespace variant_shim::test
