// Runs the real program as a user's shell would, and collects what it wrote and its exit code.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qp::test {

struct ProcessResult {
  int exitCode = -1;  // 128 + the signal when a signal ended it
  std::string out, err;
};

struct ProcessSetup {
  std::string input;                                       // standard input
  std::vector<std::pair<std::string, std::string>> env;    // set in the child (empty value: unset)
  std::vector<std::string> wrapper;  // run as wrapper... program args (unshare -n, script ...)
  std::string workingDirectory;      // empty: the test's own
};

// Runs `program` with `args`; `afterStart` runs meanwhile, given the child's pid.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessSetup& setup = {},
                         const std::function<void(pid_t)>& afterStart = {});

// Everything `f` holds, from its start.
std::string ReadAll(std::FILE* f);

// The words joined for sh -c, each quoted.
std::string ShellQuoted(const std::vector<std::string>& words);

}  // namespace qp::test
