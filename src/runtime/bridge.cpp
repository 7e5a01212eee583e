/*
 * Builds the Bridge and sends requests through it. make_bridge creates the request channel and the
 * shared flags, counter and state that every copy of the Bridge points to. bridge_send sets the
 * cancel flag and raises the generation for some commands, then hands off to bridge_send_stamped,
 * which stamps the request and offers it without blocking. A requester that wants an answer passes
 * a sender from make_reply_channel and blocks on its receiver in await_job_reply_blocking.
 */
#include "runtime/bridge.h"

#include <variant>

namespace sayloom::runtime {

std::pair<ReplySender, ReplyReceiver> make_reply_channel() {
  // Capacity 1: a request gets a single answer.
  return make_channel<JobReply>(1);
}

BridgeAndQueue make_bridge(protocol::PublishedSnapshot first, std::shared_ptr<Clock> clock) {
  auto [sender, receiver] = make_channel<BridgeRequest>(kRequestQueueCapacity);
  Bridge bridge{
      .queue = std::move(sender),
      .queueClock = std::move(clock),
      .cancelFlag = std::make_shared<std::atomic<bool>>(false),
      .generation = std::make_shared<std::atomic<std::uint64_t>>(0),
      .published = std::make_shared<PublishedState>(std::move(first)),
      .shortcuts = std::make_shared<ShortcutMap>(),
      .shortcutCapture = std::make_shared<std::atomic<bool>>(false),
  };
  return {std::move(bridge), std::move(receiver)};
}

std::expected<void, std::string> bridge_send(const Bridge& bridge, protocol::Command command,
                                             std::optional<ReplySender> reply) {
  const bool cancel = std::holds_alternative<protocol::Cancel>(command);
  if (cancel) {
    bridge.cancelFlag->exchange(true);
  }
  if (cancel || std::holds_alternative<protocol::Capture>(command) ||
      std::holds_alternative<protocol::Unbind>(command)) {
    bridge.generation->fetch_add(1);
  }
  // Read after the raise, so a request queued before a later cancel, capture or unbind carries a
  // stamp below the counter's value by then.
  return bridge_send_stamped(bridge, std::move(command), bridge.generation->load(),
                             std::move(reply));
}

std::expected<void, std::string> bridge_send_stamped(const Bridge& bridge,
                                                     protocol::Command command,
                                                     std::uint64_t generation,
                                                     std::optional<ReplySender> reply) {
  BridgeRequest request{
      .reply = std::move(reply),
      .command = std::move(command),
      .queuedAt = bridge.queueClock->monotonic_now(),
      .generation = generation,
  };
  if (!bridge.queue.try_send(std::move(request))) {
    return std::unexpected(std::string(kQueueFullMessage));
  }
  return {};
}

JobReply await_job_reply_blocking(ReplyReceiver& reply) {
  auto answer = reply.receive();
  if (!answer) {
    return std::unexpected(std::string(kWorkerGoneMessage));
  }
  return std::move(*answer);
}

}  // namespace sayloom::runtime
