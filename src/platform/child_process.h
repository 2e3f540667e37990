// Running a program of the user's with a time limit: how the notifications call a command.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

// Splits a command line into its words the way a shell reads quotes and backslashes, but with
// no shell: no variables, globs, pipes or redirections (a user who wants them writes
// sh -c '…'). False with the reason for an unclosed quote or an empty line.
bool SplitCommandLine(std::string_view line, std::vector<std::string>* words, std::string* error);

struct ChildOutcome {
  bool started = false;
  std::string error;      // why it did not start
  int exitCode = -1;      // when it exited
  int signal = 0;         // when a signal ended it
  bool timedOut = false;  // it was killed at the time limit (or on cancel)
  std::string errText;    // the start of what it wrote on stderr (at most 4 KiB)
};

// Runs `argv` (argv[0] looked up on PATH) with `input` on its stdin, stdout discarded, stderr
// kept. Past `timeoutMs`, or once `*cancel` turns true (may be null), its whole process group is
// killed. Returns when it has ended; never longer than the limit plus a moment.
ChildOutcome RunChild(const std::vector<std::string>& argv, const std::string& input,
                      int timeoutMs, const std::atomic<bool>* cancel);

}  // namespace qp
