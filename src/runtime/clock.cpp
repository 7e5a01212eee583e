/*
 * Supplies the real clock: steady_clock for ages and intervals, protocol::now_unix_ms for shown
 * time stamps.
 */
#include "runtime/clock.h"

#include "protocol/state_snapshot.h"

namespace sayloom::runtime {
namespace {

class SystemClock final : public Clock {
 public:
  MonotonicInstant monotonic_now() override { return std::chrono::steady_clock::now(); }
  std::uint64_t now_unix_ms() override { return protocol::now_unix_ms(); }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  // Built once, thread-safely; every call shares it.
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace sayloom::runtime
