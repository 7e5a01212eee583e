#include "runtime/targets.h"

namespace sayloom::runtime {

std::vector<protocol::Health> initial_target_statuses(std::size_t count, std::uint64_t now_ms) {
  return std::vector<protocol::Health>(
      count, protocol::make_status_at(now_ms, "gray",
                                      "입력칸을 등록하세요. 재시작 후에는 재등록이 필요합니다.",
                                      "실행 중 UIA 대상"));
}

corvane::TargetLocator clone_target_locator(const corvane::TargetLocator& locator) {
  return locator;
}

}  // namespace sayloom::runtime
