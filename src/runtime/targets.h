#pragma once

// The input-target side of the runtime: the slots' live bindings and their statuses.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "corvane/slot.h"
#include "protocol/state_snapshot.h"

namespace sayloom::runtime {

// One gray "register a field" status per slot, stamped `now_ms`: the statuses before any
// target has been checked in this run.
std::vector<protocol::Health> initial_target_statuses(std::size_t count, std::uint64_t now_ms);

// An independent copy, member for member; nothing is normalised.
corvane::TargetLocator clone_target_locator(const corvane::TargetLocator& locator);

}  // namespace sayloom::runtime
