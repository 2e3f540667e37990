/*
 * Runs user commands without a shell. SplitCommandLine turns a command line into argv words.
 * RunChild spawns those words in a process group of their own, feeds the input through a
 * non-blocking stdin pipe, and keeps the start of stderr. In one poll loop it enforces the
 * deadline and the cancel flag by killing the whole group. SIGPIPE is blocked on the calling
 * thread while the loop runs, and any pending one is consumed before the old mask returns.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>

// Passed to posix_spawnp so the command inherits this program's environment.
extern char** environ;

namespace qp {
namespace {

constexpr size_t kMaxErrText = 4096;

// Resets the descriptor to -1, so the several paths that close the same pipe end can call this
// again without effect.
void CloseFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

}  // namespace

bool SplitCommandLine(std::string_view line, std::vector<std::string>* words, std::string* error) {
  words->clear();
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote == '\'') {
      if (c == '\'') {
        quote = 0;
      } else {
        word += c;
      }
    } else if (quote == '"') {
      if (c == '"') {
        quote = 0;
      } else if (c == '\\' && i + 1 < line.size() && std::strchr("\"\\$`", line[i + 1])) {
        word += line[++i];
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words->push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quote) {
    *error = "the command has an unclosed quote";
    return false;
  }
  if (inWord) words->push_back(std::move(word));
  if (words->empty()) {
    *error = "the command is empty";
    return false;
  }
  return true;
}

ChildOutcome RunChild(const std::vector<std::string>& argv, const std::string& input,
                      int timeoutMs, const std::atomic<bool>* cancel) {
  ChildOutcome outcome;
  if (argv.empty()) {
    outcome.error = "no command";
    return outcome;
  }
  int in[2] = {-1, -1};
  int err[2] = {-1, -1};
  // Both pipes are close-on-exec, so the ends this process keeps never leak into the child. The
  // dup2 actions give the child non-close-on-exec copies on fds 0 and 2.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    outcome.error = std::strerror(errno);
    CloseFd(&in[0]), CloseFd(&in[1]), CloseFd(&err[0]), CloseFd(&err[1]);
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Nothing else of ours: a listening socket or a file opened without close-on-exec (a library's
  // may be) must not stay open in a command, nor in what it leaves running.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Its own process group, so that the time limit ends what it started too; signals as a fresh
  // program has them, whatever this thread blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // A signal ignored here would stay ignored across exec, so these are set back to their default
  // actions in the child.
  for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // A process group of 0 makes the child lead a new group whose id is its pid, which is what
  // kill(-pid) targets below.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The child's ends are closed here so that stderr reads see end-of-file once the child and
  // whatever it started have closed theirs.
  CloseFd(&in[0]);
  CloseFd(&err[1]);
  if (spawned != 0) {
    outcome.error = std::strerror(spawned);
    CloseFd(&in[1]);
    CloseFd(&err[0]);
    return outcome;
  }
  outcome.started = true;

  // A command that stops reading its input must not end this program with SIGPIPE: the signal
  // is blocked here while writing, and taken back if the write raised it.
  sigset_t pipeOnly, previous;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  // Non-blocking too: something the command left running may hold its stderr open after it.
  ::fcntl(err[0], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  // Closing stdin at once when there is nothing to send lets the command see end-of-file
  // immediately.
  if (input.empty()) CloseFd(&in[1]);

  // The deadline counts from after the spawn. Together with the 50 ms poll, this bounds how late a
  // timeout or cancel is noticed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  bool reaped = false;
  while (!reaped) {
    if (std::chrono::steady_clock::now() >= deadline || (cancel && cancel->load())) {
      ::kill(-pid, SIGKILL);
      outcome.timedOut = true;
      ::waitpid(pid, &status, 0);
      reaped = true;
      break;
    }
    pollfd fds[2];
    nfds_t n = 0;
    if (err[0] >= 0) fds[n++] = {err[0], POLLIN, 0};
    if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
    ::poll(fds, n, 50);
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].fd == err[0] && fds[i].revents) {
        char buffer[1024];
        const ssize_t got = ::read(err[0], buffer, sizeof buffer);
        if (got > 0) {
          // Past the 4 KiB cap the bytes are still read and dropped, so the child never blocks on
          // a full stderr pipe.
          const size_t room = kMaxErrText - std::min(kMaxErrText, outcome.errText.size());
          outcome.errText.append(buffer, std::min(room, static_cast<size_t>(got)));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          CloseFd(&err[0]);
        }
      } else if (fds[i].fd == in[1] && fds[i].revents) {
        const ssize_t put = ::write(in[1], input.data() + written, input.size() - written);
        if (put > 0) written += static_cast<size_t>(put);
        // Stdin is closed when a write fails for a real reason, such as EPIPE (returned instead of
        // a signal because SIGPIPE is blocked), or when all the input is sent.
        if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
          CloseFd(&in[1]);
        }
      }
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) reaped = true;
  }
  // What it wrote just before it ended.
  while (err[0] >= 0) {
    char buffer[1024];
    const ssize_t got = ::read(err[0], buffer, sizeof buffer);
    // The read is non-blocking, so a descendant that still holds stderr open gives EAGAIN and ends
    // this drain rather than hanging it.
    if (got <= 0) break;
    const size_t room = kMaxErrText - std::min(kMaxErrText, outcome.errText.size());
    outcome.errText.append(buffer, std::min(room, static_cast<size_t>(got)));
  }
  CloseFd(&in[1]);
  CloseFd(&err[0]);
  timespec zero{};
  // Consumes any SIGPIPE raised by the writes while it is still blocked. A zero timeout makes each
  // call return at once when none is pending.
  while (sigtimedwait(&pipeOnly, nullptr, &zero) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  // After a timeout kill, signal is SIGKILL and exitCode stays -1.
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

}  // namespace qp
