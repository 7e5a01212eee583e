/*
 * Supplies the real AutomationClock: now() reads std::chrono::steady_clock and sleep_for blocks
 * the calling thread.
 */
#include <thread>

#include "platform/automation.h"

namespace sayloom::platform {
namespace {

class SteadyClock final : public AutomationClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
};

}  // namespace

std::shared_ptr<AutomationClock> steady_automation_clock() {
  // A function-local static, so every caller shares one instance, created on first use.
  static auto clock = std::make_shared<SteadyClock>();
  return clock;
}

}  // namespace sayloom::platform
