#pragma once

// Delivery of a text into a registered field.

#include <cstdint>
#include <optional>

#include "runtime/clock.h"

namespace sayloom::runtime {

// The last `deliver` that passed its checks, to ignore an identical one arriving again at once.
// Never saved. Runtime worker thread only.
struct LastDelivery {
  std::optional<std::uint64_t> taskId;
  std::uint64_t revision = 0;
  std::uint64_t bindingRevision = 0;
  std::uint8_t slot = 0;
  MonotonicInstant acceptedAt;
};

}  // namespace sayloom::runtime
