/*
 * Counts checks per row and keeps a histogram of how many rows have each count, so one Finished
 * call updates the current pass (fewest count plus one) and its progress in constant time. A
 * six-slot ring of per-second counts gives the recent rate. Figures reads everything under the
 * same lock, and the free functions turn the figures into a thread estimate and status text. Start
 * must come first; until then every row number is out of range and ignored.
 */
#include "engine/pass_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "text/literal.h"

namespace qp {

void PassMeter::Start(int rows, int64_t nowMs) {
  std::lock_guard lock(mutex_);
  // A negative row count becomes an empty run, for which Figures reports pass 0.
  const size_t n = static_cast<size_t>(std::max(rows, 0));
  checksOfRow_.assign(n, 0);
  abnormalRow_.assign(n, false);
  rowsWithChecks_.assign(1, static_cast<int>(n));
  fewest_ = 0;
  abnormal_ = 0;
  startMs_ = nowMs;
  passStartMs_ = -1;
  secondOf_.fill(-1);
  checksIn_.fill(0);
}

void PassMeter::Finished(int row, bool abnormal, int64_t nowMs) {
  std::lock_guard lock(mutex_);
  if (row < 0 || static_cast<size_t>(row) >= checksOfRow_.size()) return;
  // The row moves from bucket `before` to `before + 1`, adding a bucket when no row had that count
  // yet: with 3 rows, [3] becomes [2, 1].
  const int before = checksOfRow_[row]++;
  if (static_cast<size_t>(before) + 1 >= rowsWithChecks_.size()) rowsWithChecks_.push_back(0);
  --rowsWithChecks_[before];
  ++rowsWithChecks_[before + 1];
  // Only the first check that lifts a row off the fewest count stamps the pass start.
  if (before == fewest_ && passStartMs_ < 0) passStartMs_ = nowMs;
  // The last row of the pass: the next pass begins with the next check of the fewest.
  while (rowsWithChecks_[fewest_] == 0) {
    ++fewest_;
    passStartMs_ = -1;
  }
  // The abnormal count moves only when a row's verdict flips, so repeated abnormal checks of one
  // row count once.
  if (abnormalRow_[row] != abnormal) {
    abnormalRow_[row] = abnormal;
    abnormal_ += abnormal ? 1 : -1;
  }
  const int64_t second = nowMs / 1000;
  // Six slots hold five whole seconds plus the one under way; second 1003 lands in slot 1003 % 6 =
  // 1, and a slot stamped with an older second is zeroed first.
  const size_t slot = static_cast<size_t>(second % (kSeconds + 1));
  if (secondOf_[slot] != second) {
    secondOf_[slot] = second;
    checksIn_[slot] = 0;
  }
  ++checksIn_[slot];
}

PassFigures PassMeter::Figures(int64_t nowMs) const {
  std::lock_guard lock(mutex_);
  PassFigures f;
  f.total = static_cast<int>(checksOfRow_.size());
  if (f.total == 0) return f;
  f.pass = fewest_ + 1;
  // Rows still at the fewest count are the unchecked ones: 5 rows with histogram [2, 3] give 3
  // checked.
  f.checked = f.total - rowsWithChecks_[fewest_];
  f.abnormal = abnormal_;
  // The last whole seconds, not the one under way; from the start of the run while it is short.
  const int64_t second = nowMs / 1000;
  int checks = 0;
  for (size_t i = 0; i < secondOf_.size(); ++i) {
    if (secondOf_[i] >= second - kSeconds && secondOf_[i] < second) checks += checksIn_[i];
  }
  // For a run started at 1,500 ms and read at 3,200 ms, the divisor is 3,000 - 1,500 = 1.5 s.
  const double seconds =
      std::min<double>(kSeconds, static_cast<double>(second * 1000 - startMs_) / 1000.0);
  if (seconds > 0) f.checksPerSecond = checks / seconds;
  if (passStartMs_ >= 0) {
    f.passElapsedMs = nowMs - passStartMs_;
    // A pace from a handful of checks is noise; ten make a fair guess.
    if (f.checked >= 10 && f.passElapsedMs > 0) {
      // For example, 12 s spent on 30 of 120 rows gives 48 s for the whole pass.
      f.expectedPassMs = static_cast<int64_t>(static_cast<double>(f.passElapsedMs) *
                                              static_cast<double>(f.total) /
                                              static_cast<double>(f.checked));
    }
  }
  return f;
}

int ThreadsToFit(const PassFigures& figures, int64_t intervalMs, int threads) {
  if (figures.expectedPassMs <= intervalMs || intervalMs <= 0 || threads <= 0) return 0;
  // For 5 threads, a 250 s pass and a 100 s interval, ceil(12.5) = 13; the cap keeps the int
  // conversion in range.
  const double needed = std::ceil(static_cast<double>(threads) *
                                  static_cast<double>(figures.expectedPassMs) /
                                  static_cast<double>(intervalMs));
  return static_cast<int>(std::min(needed, 1e9));
}

std::string GroupedNumber(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // "1234567" gets a comma before index 1 and index 4, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  if (n < 0) out.insert(0, 1, '-');
  return out;
}

std::string PassStatusText(const PassFigures& f, int inFlight, int64_t intervalMs, int threads) {
  if (f.pass == 0) return {};
  // Piece by piece: GCC 12 misreads a literal joined to a temporary string in Release builds.
  std::string text;
  auto add = [&text](std::string_view piece) { text += piece; };
  auto number = [&text](int64_t n) { text += GroupedNumber(n); };
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f", f.checksPerSecond);
  add(QP_T("第 "));
  number(f.pass);
  add(QP_T(" 轮  "));
  number(f.checked);
  add("/");
  number(f.total);
  add(QP_T("  异常 "));
  number(f.abnormal);
  add(QP_T("  进行中 "));
  number(inFlight);
  add("  ");
  add(rate);
  add(QP_T(" 次/秒  本轮已用 "));
  number(f.passElapsedMs / 1000);
  add(QP_T(" 秒"));
  if (f.expectedPassMs < 0) return text;
  // Rounds up to whole seconds: 48,001 ms shows as 49.
  const int64_t expected = (f.expectedPassMs + 999) / 1000;
  const int fit = ThreadsToFit(f, intervalMs, threads);
  if (fit == 0) {
    add(QP_T("，约需 "));
    number(expected);
    add(QP_T(" 秒（刷新间隔 "));
    number(intervalMs / 1000);
    add(QP_T(" 秒）"));
    return text;
  }
  add(QP_T("  本轮约需 "));
  number(expected);
  add(QP_T(" 秒，超过刷新间隔 "));
  number(intervalMs / 1000);
  add(QP_T(" 秒；线程数约需 "));
  number(fit);
  return text;
}

}  // namespace qp
