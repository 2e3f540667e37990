// The window under load: 50,000 sites, checks completing at about 1,000 a second, the lists
// repainting as results arrive. Reports the UI thread's worst event latency and the CPU used.
//
//   build/bench/ui_list_bench [seconds=10] [rows=50000] [checks-per-second=1000] [--sort]
//                             [--filter=TEXT]
//   (offscreen by default; under xvfb-run with QT_QPA_PLATFORM=xcb to include real painting)
//
// --sort clicks the all-sites list's status header a second into the run and leaves the list
// sorted; --filter types TEXT into the filter box then, a key at a time, and leaves it filtered.
// Both report how long the click and the slowest keystroke took, the view's relayout included.
//
// The checks are fake (each sleeps on its worker thread, then reports 200 or 404), so the
// figures are those of the window and the run loop, not of the network. Latency is measured two
// ways: how late a 10 ms timer on the UI thread fires, and how long an event posted from another
// thread every 10 ms waits before the UI thread handles it.
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/monitor.h"
#include "engine/site_lists.h"
#include "platform/clock.h"
#include "ui/main_window.h"
#include "ui/pass_status_bar.h"
#include "ui/prompter.h"
#include "ui/qt_event_pump.h"
#include "ui/qt_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each fake check takes this long; the budget is set so that checks end at the wanted rate.
constexpr int kCheckMs = 50;

class SilentPrompter final : public qp::Prompter {
 public:
  bool Ask(std::string_view, std::string_view, Buttons, bool) override { return true; }
};

// Answers each probe after `ms` on a thread of its own, as the network would: the waiting check
// holds no check thread.
class SleepyClient final : public qp::SiteClient {
 public:
  explicit SleepyClient(int ms) : ms_(ms) {}
  ~SleepyClient() override { Join(); }
  void Reset() override { Join(); }
  void StartProbe(std::string url, int64_t, std::function<void()> ready) override {
    Join();
    status_ = url.size() % 7 == 0 ? 404 : 200;  // about one in seven abnormal
    waiter_ = std::thread([ms = ms_, ready = std::move(ready)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      ready();
    });
  }
  int32_t ProbeResult() override { return status_; }
  void StartFetch(std::string, int64_t, std::function<void()> ready) override { ready(); }
  std::string FetchResult() override { return {}; }

 private:
  void Join() {
    if (waiter_.joinable()) waiter_.join();
  }
  int ms_;
  int32_t status_ = 0;
  std::thread waiter_;
};

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

struct Percentiles {
  double p50 = 0, p99 = 0, max = 0;
};

Percentiles Summarise(std::vector<double> v) {
  Percentiles p;
  if (v.empty()) return p;
  std::sort(v.begin(), v.end());
  p.p50 = v[v.size() / 2];
  p.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  p.max = v.back();
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::vector<int> numbers;
  bool sortOn = false;
  QString filterText;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sort") {
      sortOn = true;
    } else if (arg.rfind("--filter=", 0) == 0) {
      filterText = QString::fromUtf8(arg.substr(9));
    } else {
      numbers.push_back(std::atoi(arg.c_str()));
    }
  }
  const int seconds = numbers.size() > 0 ? numbers[0] : 10;
  const int rows = numbers.size() > 1 ? numbers[1] : 50000;
  const int rate = numbers.size() > 2 ? numbers[2] : 1000;
  const int budget = std::max(1, rate * kCheckMs / 1000);

  QApplication app(argc, argv);
  qp::QtEventPump pump;
  SilentPrompter prompter;
  qp::SystemClock clock;
  std::atomic<long> finished{0};
  qp::MainWindow* window = nullptr;
  qp::MonitorCalls calls;
  calls.captionChanged = [&window](const std::string& caption) {
    if (window) window->SetStartCaption(caption);
  };
  calls.checkFinished = [&finished](int, const qp::ReportRow&, const qp::CheckRecord&) {
    finished.fetch_add(1, std::memory_order_relaxed);
  };
  calls.clientFactory = [] { return std::make_unique<SleepyClient>(kCheckMs); };
  qp::Monitor monitor(clock, pump, prompter, std::move(calls));
  qp::MainWindowParts parts{monitor.Lists(), monitor.Settings(), monitor.Loop(), pump, prompter,
                            [&monitor] { monitor.Shutdown(); }, {}, {}, {}, {}, {},
                            [&monitor] { return qp::PassStatusOf(monitor); }, {}, {}};
  qp::MainWindow main(std::move(parts));
  window = &main;
  main.show();

  std::string list;
  list.reserve(static_cast<size_t>(rows) * 28);
  for (int i = 0; i < rows; ++i) list += "http://site" + std::to_string(i) + ".test/\r\n";
  main.SetSiteList(list);
  main.findChild<QLineEdit*>(QString::fromUtf8("编辑框线程数"))->setText(QString::number(budget));
  main.findChild<QLineEdit*>(QString::fromUtf8("编辑框间隔秒"))->setText("100000");

  // Timer lateness on the UI thread.
  std::vector<double> timerLate;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  Clock::time_point expected;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    timerLate.push_back(std::chrono::duration<double, std::milli>(now - expected).count());
    expected = now + std::chrono::milliseconds(10);
  });

  // Delivery delay of events posted from another thread.
  std::mutex postedMutex;
  std::vector<double> postedWait;
  std::atomic<bool> posting{true};
  QObject receiver;
  std::thread poster([&] {
    while (posting) {
      const Clock::time_point sent = Clock::now();
      QMetaObject::invokeMethod(
          &receiver,
          [&postedMutex, &postedWait, sent] {
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
            std::lock_guard lock(postedMutex);
            postedWait.push_back(ms);
          },
          Qt::QueuedConnection);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const double uiCpuBefore = ThreadCpuSeconds();
  const Clock::time_point begun = Clock::now();
  long finishedAtStart = 0;
  QPushButton* start = main.findChild<QPushButton*>(QString::fromUtf8("按钮开始监控"));
  QTimer::singleShot(0, [&] {
    expected = Clock::now() + std::chrono::milliseconds(10);
    probe.start(10);
    finishedAtStart = finished.load();
  });
  // The user's sort click and filter keystrokes, a second into the run, when every row is there.
  double sortMs = -1, worstKeyMs = -1;
  int filteredRows = -1;
  const auto timed = [](const std::function<void()>& act) {
    const Clock::time_point before = Clock::now();
    act();
    QApplication::processEvents();  // the view's relayout
    return std::chrono::duration<double, std::milli>(Clock::now() - before).count();
  };
  QTimer::singleShot(1000, [&] {
    auto* all = main.findChild<QTreeView*>(QString::fromUtf8("超级列表框"));
    if (sortOn) {
      sortMs = timed([all] { all->header()->setSortIndicator(qp::kColStatus, Qt::AscendingOrder); });
    }
    if (!filterText.isEmpty()) {
      auto* box = main.findChild<QLineEdit*>(QString::fromUtf8("筛选框"));
      box->show();
      for (int typed = 1; typed <= filterText.size(); ++typed) {
        worstKeyMs = std::max(worstKeyMs, timed([&] { box->setText(filterText.left(typed)); }));
      }
      filteredRows = all->model()->rowCount();
    }
  });
  QTimer::singleShot(seconds * 1000, [&] {
    probe.stop();
    start->click();  // stop, from inside the run
  });
  const Clock::time_point startClick = Clock::now();
  start->click();  // the whole run
  const double wall = std::chrono::duration<double>(Clock::now() - begun).count();
  const double uiCpu = ThreadCpuSeconds() - uiCpuBefore;
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  posting = false;
  poster.join();
  QApplication::processEvents();

  const double cpu = Seconds(after.ru_utime) - Seconds(before.ru_utime) +
                     Seconds(after.ru_stime) - Seconds(before.ru_stime);
  const Percentiles late = Summarise(timerLate);
  Percentiles waited;
  {
    std::lock_guard lock(postedMutex);
    waited = Summarise(postedWait);
  }
  const double runSeconds = std::chrono::duration<double>(Clock::now() - startClick).count();
  std::printf("platform %s, %d rows, budget %d x %d ms checks, %.1f s run\n",
              qPrintable(QGuiApplication::platformName()), rows, budget, kCheckMs, runSeconds);
  std::printf("checks completed: %ld (%.0f/s)\n", finished.load() - finishedAtStart,
              (finished.load() - finishedAtStart) / std::max(1.0, static_cast<double>(seconds)));
  std::printf("UI timer lateness   ms: p50 %.2f  p99 %.2f  max %.2f  (%zu samples)\n", late.p50,
              late.p99, late.max, timerLate.size());
  std::printf("posted event wait   ms: p50 %.2f  p99 %.2f  max %.2f\n", waited.p50, waited.p99,
              waited.max);
  std::printf("CPU: process %.0f%% of one core, UI thread %.0f%% (over %.1f s)\n",
              100.0 * cpu / wall, 100.0 * uiCpu / wall, wall);
  if (sortOn) std::printf("sort click (status, %d rows): %.1f ms\n", rows, sortMs);
  if (!filterText.isEmpty()) {
    std::printf("filter \"%s\": slowest keystroke %.1f ms, %d rows shown\n",
                qPrintable(filterText), worstKeyMs, filteredRows);
  }
  std::printf("worst UI event latency: %.1f ms (target < 100 ms)\n", std::max(late.max, waited.max));
  return 0;
}
