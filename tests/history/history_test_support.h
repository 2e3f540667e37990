// What the history's thread tests share: numbered checks of a few hundred sites, in the last
// hour (the writer's upkeep would summarise and clear away older ones).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "history/history_store.h"

namespace qp::test {

inline int64_t RecentMs() {
  static const int64_t start = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count() -
                               3600000;
  return start;
}

// Check `n` of writer `writer` (a thread or a session): site n % sites, one in seven failed.
inline StoredCheck Numbered(int writer, int n, int sites) {
  StoredCheck c;
  c.address = "http://site" + std::to_string(n % sites) + ".test/";
  c.time = RecentMs() + int64_t{writer} * 100000000 + n;
  c.ok = n % 7 != 0;
  c.reason = c.ok ? "" : "timeout";
  c.ms = n % 1000;
  c.attempts = 1;
  return c;
}

}  // namespace qp::test
