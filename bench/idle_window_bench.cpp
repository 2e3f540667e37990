// The window at rest: what a visible idle window costs, and what it costs hidden in the tray
// (the banner and the status bar then stop their timers). Measures the whole process's CPU with
// getrusage over a stretch of each.
//
//   xvfb-run -a -s "-screen 0 1280x900x24" env QT_QPA_PLATFORM=xcb
//       build/bench/idle_window_bench [seconds=60]   (one command)
//
// The window is the real one over a real monitor, with the form's example list and no run, as
// it sits on a desktop between uses.
#include <sys/resource.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "engine/monitor.h"
#include "platform/clock.h"
#include "ui/main_window.h"
#include "ui/pass_status_bar.h"
#include "ui/prompter.h"
#include "ui/qt_event_pump.h"

namespace {

class SilentPrompter final : public qp::Prompter {
 public:
  bool Ask(std::string_view, std::string_view, Buttons, bool) override { return true; }
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// Runs the event loop for `seconds` and returns the CPU used meanwhile, in % of one core.
double IdleFor(int seconds) {
  const double before = CpuSeconds();
  QTimer::singleShot(seconds * 1000, [] { QApplication::exit(0); });
  QApplication::exec();
  return 100.0 * (CpuSeconds() - before) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  QApplication app(argc, argv);
  qp::QtEventPump pump;
  SilentPrompter prompter;
  qp::SystemClock clock;
  qp::Monitor monitor(clock, pump, prompter, {});
  qp::MainWindowParts parts{monitor.Lists(), monitor.Settings(), monitor.Loop(), pump, prompter,
                            [&monitor] { monitor.Shutdown(); }, {}, {}, {}, {}, {},
                            [&monitor] { return qp::PassStatusOf(monitor); }, {}, {}};
  qp::MainWindow window(std::move(parts));
  window.show();
  IdleFor(2);  // settles: the first paint, fonts
  const double visible = IdleFor(seconds);
  window.hide();  // as the tray icon's click hides it
  IdleFor(1);
  const double hidden = IdleFor(seconds);
  std::printf("platform %s, %d s each\n", qPrintable(QApplication::platformName()), seconds);
  std::printf("idle CPU: visible %.2f%% of one core, hidden %.3f%% (target < 0.3%%)\n", visible,
              hidden);
  monitor.Shutdown();
  return 0;
}
