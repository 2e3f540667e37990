/*
 * Runs a program in a forked child whose standard input, output and error are anonymous temporary
 * files, then reads the output files back once the child has been reaped. The input is written and
 * rewound before the fork, so the child reads it from its start. The wrapper words come before the
 * program in argv, and env changes apply only in the child. ShellQuoted builds a single line for
 * sh -c.
 */
#include "program_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qp::test {

std::string ReadAll(std::FILE* f) {
  std::string text;
  // The child wrote through a duplicate of this descriptor and so moved the shared file offset,
  // which means reading must start from a rewind.
  std::rewind(f);
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return text;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessSetup& setup, const std::function<void(pid_t)>& afterStart) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::fwrite(setup.input.data(), 1, setup.input.size(), in);
  std::fflush(in);
  std::rewind(in);
  std::vector<std::string> words = setup.wrapper;
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(in), 0);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    for (const auto& [name, value] : setup.env) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    // Exit 126 means chdir failed and 127 means exec failed, so setup failures show in exitCode.
    if (!setup.workingDirectory.empty() && chdir(setup.workingDirectory.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (afterStart) afterStart(pid);
  int status = 0;
  waitpid(pid, &status, 0);
  ProcessResult r;
  // A process killed by signal 15, for example, reports 143, as a shell does.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadAll(out);
  r.err = ReadAll(err);
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  return r;
}

std::string ShellQuoted(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) {
    if (!line.empty()) line += ' ';
    line += '\'';
    for (char c : w) {
      if (c == '\'') {
        // A quote closes the quoted run, adds an escaped quote and reopens it: it's becomes
        // 'it'\''s'.
        line += "'\\''";
      } else {
        line += c;
      }
    }
    line += '\'';
  }
  return line;
}

}  // namespace qp::test
