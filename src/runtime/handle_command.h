#pragma once

#include <cstdint>

#include "protocol/command.h"
#include "runtime/publish.h"
#include "runtime/runtime_state.h"

namespace sayloom::runtime {

// Runs one request on the runtime worker: one case per Command alternative. A case that
// refuses returns its message and, unless its own rules say otherwise, has changed neither the
// document nor the view; the worker loop puts the message into `message` and publishes.
// `generation` is the request's stamp (see bridge_send).
CommandResult handle_command(RuntimeState& state, protocol::Command command,
                             std::uint64_t generation);

}  // namespace sayloom::runtime
