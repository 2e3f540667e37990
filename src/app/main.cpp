// Entry point of qilvan-pelorin: the window, or with --headless the same monitor from a shell.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_options.h"
#include "app/headless_run.h"
#include "app/history_report.h"
#include "app/http_site_client.h"
#include "app/own_settings.h"
#include "http/body_budget.h"
#include "http/tls_trust.h"
#include "http/transfer_loop.h"
#include "platform/program_paths.h"

#ifdef QP_WITH_UI
#include "app/window_app.h"
#endif

namespace {

// "1.0.1.0", and the git revision when built from a checkout.
std::string VersionText() {
  std::string text = "qilvan-pelorin " QP_VERSION;
  if (std::strlen(QP_REVISION) > 0) {
    text += " (revision ";
    text += QP_REVISION;
    text += ")";
  }
  return text;
}

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "Qilvan·Pelorin %s: watches many web sites at once and shows which are not "
               "working.\n"
               "usage: qilvan-pelorin [--history FILE | --no-history]   open the window\n"
               "       qilvan-pelorin --headless ...  run without a window (--headless --help)\n"
               "       qilvan-pelorin --report ...    uptime and incidents from the history\n"
               "                                      (--report --help)\n"
               "       qilvan-pelorin --version\n"
               "The window also takes Qt's own options, which start with one dash (-platform,\n"
               "-style ...).\n",
               QP_VERSION);
}

// SIGINT and SIGTERM are taken by a watcher thread rather than a handler, so the stop runs as
// ordinary code on the run loop's thread. The first signal stops as the stop button does and
// lets the checks under way finish; a second abandons them at once: their requests end now (not
// at their time-outs) and their waits between attempts end, so the program ends within moments.
class SignalWatcher {
 public:
  explicit SignalWatcher(qp::HeadlessRun& run) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    thread_ = std::thread([this, &run] {
      timespec step{0, 200 * 1000 * 1000};
      int seen = 0;
      while (!done_) {
        if (sigtimedwait(&set_, nullptr, &step) > 0) {
          if (done_) break;
          if (++seen == 1) {
            run.AnnounceStop();
            run.RequestStop();
          } else {
            run.RequestAbandon();
            qp::TransferLoop::Instance().EndAll();
          }
        }
      }
    });
  }
  ~SignalWatcher() {
    done_ = true;
    // Wakes the watcher now rather than at its next look: the program is ending.
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }
  // Before any other thread starts, so that every thread inherits the blocked signals.
  static void BlockInThisThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }

 private:
  sigset_t set_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

struct WindowArguments {
#ifdef QP_WITH_UI
  qp::WindowOptions options;
#endif
  bool qtPlatform = false;  // -platform given: Qt needs no display of ours
};

bool ParseWindowArguments(const std::vector<std::string>& args, WindowArguments* window,
                          std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--no-history") {
#ifdef QP_WITH_UI
      window->options.noHistory = true;
#endif
    } else if (a == "--history" || a.starts_with("--history=")) {
      std::string path;
      if (a != "--history") {
        path = a.substr(std::strlen("--history="));
      } else if (i + 1 < args.size()) {
        path = args[++i];
      }
      if (path.empty()) {
        *error = "option --history needs a file name";
        return false;
      }
#ifdef QP_WITH_UI
      window->options.historyPath = path;
#endif
    } else if (a == "--headless" || a == "--report") {
      *error = "option " + a + " must come first";
      return false;
    } else if (qp::IsHeadlessOption(a)) {
      *error = "option " + a.substr(0, a.find('=')) +
               " belongs to the headless mode: qilvan-pelorin --headless " + a + " ...";
      return false;
    } else if (a.starts_with("--") || a == "-") {
      *error = "unknown option: " + a;
      return false;
    } else if (a.starts_with("-")) {
      // Qt's own; it takes the value of those that have one from the next argument.
      if (a == "-platform") window->qtPlatform = true;
      static const char* const kWithValue[] = {"-platform", "-platformpluginpath",
                                               "-platformtheme", "-plugin", "-qmljsdebugger",
                                               "-qwindowgeometry", "-qwindowicon",
                                               "-qwindowtitle", "-style", "-stylesheet",
                                               "-session", "-display", "-geometry", "-title",
                                               "-name", "-visual", "-fontengine"};
      for (const char* name : kWithValue) {
        if (a == name && i + 1 < args.size()) ++i;
      }
    } else {
      *error = "unexpected argument: " + a + " (addresses to check go after --headless)";
      return false;
    }
  }
  return true;
}

int RunHeadlessMain(const std::vector<std::string>& args) {
  qp::HeadlessOptions options;
  std::string error;
  if (!qp::ParseHeadlessOptions(args, &options, &error)) {
    std::fprintf(stderr, "qilvan-pelorin: %s\n(see qilvan-pelorin --headless --help)\n",
                 error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(qp::HeadlessUsage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s\n", VersionText().c_str());
    return 0;
  }
  if (!options.caFile.empty()) {
    // A CA file that cannot be read would fail every https site quietly; say so at once.
    struct stat info {};
    if (stat(options.caFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        access(options.caFile.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "qilvan-pelorin: cannot read the CA file '%s'\n", options.caFile.c_str());
      return 2;
    }
    qp::SetTrustedCaFile(options.caFile);
  }
  qp::HeadlessRun run(options, qp::SettingsFilePath(), qp::MakeHttpSiteClient, stdout, stderr);
  int prepared = run.Prepare();
  if (prepared != 0) return prepared;
  qp::SetBodyBudget(static_cast<size_t>(run.Own().bodyBudgetMiB) << 20);
  SignalWatcher watcher(run);
  return run.Run();
}

int RunReportMain(const std::vector<std::string>& args) {
  qp::ReportOptions options;
  std::string error;
  if (!qp::ParseReportOptions(args, &options, &error)) {
    std::fprintf(stderr, "qilvan-pelorin: %s\n(see qilvan-pelorin --report --help)\n",
                 error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(qp::ReportUsage().c_str(), stdout);
    return 0;
  }
  const std::string path = options.historyPath.empty()
                               ? qp::ConfiguredHistoryPath(qp::SettingsFilePath())
                               : options.historyPath;
  return qp::RunReport(options, path, stdout, stderr);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // Response bodies come and go in buffers of up to tens of MiB on many threads at once. glibc
  // raises its mmap threshold after the first large free, and from then on such buffers come
  // from per-thread heaps that keep what is freed: the resident size grows far past the bytes in
  // use (five times the body budget, measured). A fixed threshold keeps every large buffer
  // mapped on its own and given back to the system when it is freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // libcurl looks every name up on a thread of its own, thousands a second with many checks in
  // flight. With the default 8 MiB stacks glibc keeps only a few in its stack cache, and every
  // other thread maps a fresh stack and unmaps it again, a TLB flush on every core each time
  // (a seventh of the CPU in a profile at 3,000 checks in flight). A lookup needs a small
  // fraction of this; so do the check threads and the transfer loop. (The thread checker's
  // runtime refuses to start threads with a changed default; it gets the usual stacks.)
#ifndef __SANITIZE_THREAD__
  pthread_attr_t threadDefaults;
  if (pthread_getattr_default_np(&threadDefaults) == 0) {
    if (pthread_attr_setstacksize(&threadDefaults, 512 * 1024) == 0) {
      pthread_setattr_default_np(&threadDefaults);
    }
    pthread_attr_destroy(&threadDefaults);
  }
#endif
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool headless = !args.empty() && args[0] == "--headless";
  // Headless, SIGINT and SIGTERM go to the watcher alone: block them before any thread starts,
  // so that every thread inherits the mask.
  if (headless) SignalWatcher::BlockInThisThread();
  // libcurl's global set-up must run before any other thread can touch libcurl.
  qp::TransferLoop::Instance();
  if (headless) {
    return RunHeadlessMain(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (!args.empty() && args[0] == "--report") {
    return RunReportMain(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("%s\n", VersionText().c_str());
    return 0;
  }
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    PrintUsage(stdout);
    return 0;
  }
  // The window's own options; one dash is Qt's (-platform, -style, ...), which Qt checks.
  // Anything else is refused here rather than ignored: a script that forgot --headless would
  // otherwise open a window, or fail in Qt without a display.
  WindowArguments window;
  std::string error;
  if (!ParseWindowArguments(args, &window, &error)) {
    std::fprintf(stderr, "qilvan-pelorin: %s\n(see qilvan-pelorin --help)\n", error.c_str());
    return 2;
  }
#ifdef QP_WITH_UI
  if (!window.qtPlatform && std::getenv("QT_QPA_PLATFORM") == nullptr &&
      std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fprintf(stderr,
                 "qilvan-pelorin: no display to open the window on (DISPLAY and WAYLAND_DISPLAY "
                 "are not set); use --headless, or run the window under xvfb-run\n");
    return 2;
  }
  return qp::RunWindowApp(argc, argv, window.options);
#else
  (void)window;
  std::fprintf(stderr, "qilvan-pelorin: built without the window; use --headless\n");
  return 2;
#endif
}
