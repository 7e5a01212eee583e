#pragma once

// The two clocks of the runtime: a monotonic one for the ages of queued requests and the
// intervals of the tick, and the system clock for every time stamp the user sees. Tests hand in
// a clock they move by hand, so ages and time stamps are exact.

#include <chrono>
#include <cstdint>
#include <memory>

namespace sayloom::runtime {

using MonotonicInstant = std::chrono::steady_clock::time_point;

// Any thread; implementations are thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonotonicInstant monotonic_now() = 0;
  // Milliseconds since 1970-01-01 00:00 UTC, fractions cut off; 0 before 1970.
  virtual std::uint64_t now_unix_ms() = 0;
};

// std::chrono::steady_clock and the system clock.
std::shared_ptr<Clock> system_clock();

}  // namespace sayloom::runtime
