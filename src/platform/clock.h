// The millisecond uptime counter.
#pragma once

#include <cstdint>

namespace qp {

// A 32-bit millisecond counter that wraps after about 49.7 days. Row values and elapsed times
// are taken from it; callers compare two readings by their wrapping difference.
class Clock {
 public:
  virtual ~Clock() = default;
  // Any thread.
  virtual uint32_t NowMs() = 0;
};

// The system's monotonic clock, truncated to 32 bits. It reads 2^30 ms (about 12 days) at the
// start of the process: a new row (value 0) is then due in the first pass whatever the machine's
// uptime, as it is on any machine that has been up longer than the refresh interval.
class SystemClock final : public Clock {
 public:
  uint32_t NowMs() override;
};

// The wall clock: milliseconds since the Unix epoch, for times that are shown or stored.
int64_t WallClockMs();

// The monotonic clock in 64-bit milliseconds, for spans that may outlast the 32-bit counter's
// wrap (a run's passes).
int64_t SteadyClockMs();

// Milliseconds from `earlier` to `later` on the wrapping counter.
inline uint32_t ElapsedMs(uint32_t earlier, uint32_t later) { return later - earlier; }

}  // namespace qp
