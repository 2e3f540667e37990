// How far the current pass over the list is, and whether a pass fits the refresh interval.
//
// A pass is one check of every row. Rows are checked in their own time (each when its interval
// has passed), so the meter counts checks per row: the current pass is one more than the fewest
// checks any row has had, and the rows already checked in it are those with more. The figures
// answer what a person watching a long list asks: how far along, how fast, and will a pass be
// done before the first sites are due again.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qp {

struct PassFigures {
  int pass = 0;       // from 1; 0 before a run
  int checked = 0;    // rows checked in this pass
  int total = 0;      // rows of the run
  int abnormal = 0;   // rows whose last check was abnormal
  double checksPerSecond = 0;  // over the last few seconds
  int64_t passElapsedMs = 0;   // since this pass's first check ended
  int64_t expectedPassMs = -1;  // the whole pass at this pass's pace; -1 until it can be told
};

class PassMeter {
 public:
  // A run begins over `rows` rows. Any thread.
  void Start(int rows, int64_t nowMs);
  // A check of `row` ended, abnormal or not. Any thread; one lock, constant time.
  void Finished(int row, bool abnormal, int64_t nowMs);
  PassFigures Figures(int64_t nowMs) const;

 private:
  // Checks ended per second over the last kSeconds whole seconds, by second.
  static constexpr int kSeconds = 5;

  mutable std::mutex mutex_;
  std::vector<int> checksOfRow_;
  std::vector<bool> abnormalRow_;
  std::vector<int> rowsWithChecks_;  // [n]: rows checked exactly n times
  int fewest_ = 0;                   // the fewest checks of any row
  int abnormal_ = 0;
  int64_t startMs_ = 0;
  int64_t passStartMs_ = -1;  // the end of this pass's first check; -1 before it
  std::array<int64_t, kSeconds + 1> secondOf_{};
  std::array<int, kSeconds + 1> checksIn_{};
};

// The threads a pass at `figures`' pace would need to fit into `intervalMs`, from a run with
// `threads` at once: the pace grows with the checks at once while the network is what they wait
// for. 0 when the pass fits or nothing is known yet.
int ThreadsToFit(const PassFigures& figures, int64_t intervalMs, int threads);

// The pass in words for the window's status bar (a system text): "第 3 轮  1,234/5,000  异常 12
// ...", and when a pass takes longer than the interval, the warning with the threads that fit.
std::string PassStatusText(const PassFigures& figures, int inFlight, int64_t intervalMs,
                           int threads);

// 1,234,567: digits grouped by three.
std::string GroupedNumber(int64_t n);

}  // namespace qp
