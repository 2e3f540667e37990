// Run loop benchmark.
//
//   build/bench/run_loop_bench
//
// 1. One pass over 100,000 rows none of which is due (target: under 50 ms).
// 2. The CPU time an idle run of 1,000 rows with a 100 s interval uses over 10 s of wall time
//    (target: under 2% of one core).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "engine/run_loop.h"

namespace {

using Steady = std::chrono::steady_clock;

class FixedClock : public qp::Clock {
 public:
  uint32_t NowMs() override { return 1000; }
};

class SilentMessages : public qp::MessageBox {
 public:
  void Show(std::string_view, std::string_view) override {}
};

// Times the first pass: from its first event processing to the idle wait that follows it.
class PassTimingPump : public qp::EventPump {
 public:
  qp::RunLoop* loop = nullptr;
  Steady::time_point passStart{};
  double passMs = -1;

  void ProcessPending() override {
    if (passStart == Steady::time_point{}) passStart = Steady::now();
  }
  void WaitForWake(uint32_t) override {
    if (passMs < 0) {
      passMs = std::chrono::duration<double, std::milli>(Steady::now() - passStart).count();
      loop->Click();
    }
  }
  void Wake() override {}
  void SleepFor(uint32_t) override {}
};

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
         ru.ru_stime.tv_usec / 1e6;
}

std::string SiteList(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "http://127.0.0.1/site" + std::to_string(i) + "\r\n";
  return text;
}

void BenchPass() {
  std::vector<double> times;
  for (int round = 0; round < 7; ++round) {
    qp::SiteLists lists;
    qp::MonitorSettings settings;
    settings.SetText(qp::TextSetting::kSiteList, SiteList(100000));
    FixedClock clock;  // at 1 s of uptime no new row is due with a 100 s interval
    PassTimingPump pump;
    SilentMessages messages;
    qp::RunLoop loop(lists, settings, clock, pump, messages, {});
    pump.loop = &loop;
    loop.Click();
    times.push_back(pump.passMs);
  }
  std::sort(times.begin(), times.end());
  std::printf("pass over 100000 rows, none due: median %.2f ms, best %.2f ms, worst %.2f ms "
              "(target < 50 ms)\n",
              times[times.size() / 2], times.front(), times.back());
}

void BenchIdle() {
  qp::SiteLists lists;
  qp::MonitorSettings settings;
  settings.SetText(qp::TextSetting::kSiteList, SiteList(1000));
  settings.SetText(qp::TextSetting::kInterval, "100");
  settings.SetText(qp::TextSetting::kThreads, "50");
  qp::SystemClock clock;
  qp::QueuedEventPump pump;
  SilentMessages messages;
  qp::RunLoop* loopPtr = nullptr;
  std::vector<std::thread> checks;
  int firstChecks = 0;
  qp::RunLoopCalls calls;
  calls.startCheck = [&](int row) {
    ++firstChecks;
    lists.SetState(row, qp::kStateChecking);
    checks.emplace_back([&, row] {
      lists.SetState(row, qp::kStateNormal);
      lists.SetValue(row, static_cast<int32_t>(clock.NowMs()));
      loopPtr->CheckEnded();
    });
    return true;
  };
  qp::RunLoop loop(lists, settings, clock, pump, messages, calls);
  loopPtr = &loop;

  // Start counting once the first checks are through and the run is idle.
  double cpuAtIdle = 0;
  Steady::time_point idleStart;
  std::thread timer([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    pump.Post([&] {
      cpuAtIdle = CpuSeconds();
      idleStart = Steady::now();
    });
    std::this_thread::sleep_for(std::chrono::seconds(10));
    pump.Post([&] { loop.Click(); });
  });
  loop.Click();
  double cpu = CpuSeconds() - cpuAtIdle;
  double wall = std::chrono::duration<double>(Steady::now() - idleStart).count();
  timer.join();
  for (auto& t : checks) t.join();
  std::printf("idle run, 1000 rows, interval 100 s: %d checks, then %.4f CPU s over %.2f s wall "
              "= %.3f%% of one core (target < 2%%)\n",
              firstChecks, cpu, wall, 100.0 * cpu / wall);
}

}  // namespace

int main() {
  BenchPass();
  BenchIdle();
  return 0;
}
