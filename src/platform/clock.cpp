/*
 * Provides the program's three clocks: a 32-bit wrapping millisecond counter offset to start at
 * 2^30, 64-bit monotonic milliseconds, and wall-clock Unix milliseconds.
 */
#include "platform/clock.h"

#include <chrono>

namespace qp {

namespace {

constexpr uint32_t kStartReading = 1u << 30;

std::chrono::steady_clock::time_point ProcessStart() {
  // Fixed by the first call. Function-local static initialization is thread-safe.
  static const auto start = std::chrono::steady_clock::now();
  return start;
}

}  // namespace

uint32_t SystemClock::NowMs() {
  auto since = std::chrono::steady_clock::now() - ProcessStart();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // Both the cast and the addition wrap modulo 2^32. The first reading is 1073741824.
  return kStartReading + static_cast<uint32_t>(ms);
}

// The steady clock's epoch is unspecified, so only differences between readings mean anything.
int64_t SteadyClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace qp
