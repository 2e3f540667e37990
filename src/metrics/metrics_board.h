// What /metrics tells of one monitor: the latest verdict of every site, and counters of the
// whole run. Checks write into it as they end; a scrape renders it.
//
// Thread-safe. Recording a check takes one short lock; a scrape holds the lock only to copy the
// sites' fixed-size states, then renders without it, so a scrape of 100,000 sites never holds up
// a check for longer than that copy.
#pragma once

#include <array>
#include <cstdio>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/exposition.h"

namespace qp {

// One finished check, as the board needs it.
struct SiteSample {
  bool ok = false;
  int32_t status = 0;     // 0: no HTTP status
  int32_t ms = -1;        // the deciding request's time; -1: unknown
  int32_t checkMs = -1;   // the whole check, retries and waits included; -1: unknown
  int64_t unixMs = 0;     // when the check ended
  std::string_view reason;  // the reason label of an abnormal check ("refused", "tls:expired"…)
};

// What the board says of the instance itself.
struct BoardInfo {
  std::string version;
  std::string revision;
  int shard = 1;
  int shards = 1;
};

class MetricsBoard {
 public:
  // `addresses` are the monitored sites in row order, in UTF-8 as the user wrote them.
  MetricsBoard(const std::vector<std::string>& addresses, BoardInfo info);
  MetricsBoard(const MetricsBoard&) = delete;
  MetricsBoard& operator=(const MetricsBoard&) = delete;

  // Any thread: check of row `row` ended. Rows out of range are ignored.
  void Record(int row, const SiteSample& sample);

  // Any thread. The checks under way, read at each scrape (may be empty: 0).
  void SetInFlightSource(std::function<int()> source);
  void SetRefreshIntervalMs(int64_t ms) { intervalMs_ = ms; }
  // Checks at once at most (the thread budget), for the pass estimate.
  void SetThreadBudget(int threads) { threads_ = threads; }
  // Whether the instance believes its own network is down (the notifications' storm guard).
  void SetStorm(bool storm) { storm_ = storm; }

  // Any thread: the whole exposition.
  std::string Render(ExpositionFormat format) const;

  // Upper bounds (seconds) of the check duration histogram.
  static constexpr std::array<double, 10> kBuckets = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};

 private:
  struct Site {
    int64_t lastMs = 0;   // 0: never checked
    int64_t sinceMs = 0;  // when the present up/down state began
    int32_t status = 0;
    int32_t ms = -1;
    uint32_t checks = 0;
    uint16_t reason = 0;  // index into reasons_
    bool ok = false;
  };

  uint16_t ReasonIndexLocked(std::string_view reason);

  std::vector<std::string> labels_;  // per row: the escaped address, quotes included
  BoardInfo info_;
  std::function<int()> inFlight_;
  std::atomic<int64_t> intervalMs_{0};
  std::atomic<int> threads_{1};
  std::atomic<bool> storm_{false};

  mutable std::mutex mutex_;
  std::vector<Site> sites_;                    // guarded by mutex_
  std::vector<std::string> reasons_{""};       // guarded by mutex_; never shrinks
  uint64_t normal_ = 0, abnormal_ = 0;         // guarded by mutex_
  std::array<uint64_t, kBuckets.size()> bucketCounts_{};  // guarded by mutex_ (not cumulative)
  int64_t durationSumMs_ = 0;                  // guarded by mutex_
  uint64_t durationCount_ = 0;                 // guarded by mutex_
  // The durations of the last checks, one pass's worth (as many as there are sites): their sum
  // over the thread budget is how long a pass takes at the present pace.
  std::vector<int32_t> recentCheckMs_;         // guarded by mutex_; a ring
  size_t recentNext_ = 0;                      // guarded by mutex_
  size_t recentCount_ = 0;                     // guarded by mutex_
  int64_t recentSumMs_ = 0;                    // guarded by mutex_
};

}  // namespace qp
