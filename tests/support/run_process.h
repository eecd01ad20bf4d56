// Runs a program in a fresh process and collects what it prints.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
  int exitCode = -1;             // -1 where the process did not exit normally
  std::vector<std::string> lines;  // standard output, one entry per line
  std::string errors;            // standard error

  // The first line that starts with `prefix`, or "" where there is none.
  std::string Line(const std::string& prefix) const;
  // Every line that starts with `prefix`.
  std::vector<std::string> Lines(const std::string& prefix) const;
};

// `extraEnvironment` entries ("NAME=value") are added to this process's
// environment; a non-empty `workingDirectory` is where the program starts.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnvironment = {},
                         const std::string& workingDirectory = {});
