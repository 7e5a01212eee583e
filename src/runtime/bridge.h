#pragma once

// The one handle through which threads other than the runtime worker reach the runtime: the
// request queue, the cancel flag, the generation counter, the published snapshot, the map from
// shortcut id to action and the shortcut-capture flag. Copies of a Bridge share every member.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "protocol/command.h"
#include "protocol/state_snapshot.h"
#include "runtime/channel.h"
#include "runtime/clock.h"

namespace sayloom::runtime {

inline constexpr std::size_t kRequestQueueCapacity = 32;

inline constexpr std::string_view kQueueFullMessage =
    "요청 대기열이 가득 찼습니다. 잠시 후 다시 시도하세요.";
inline constexpr std::string_view kWorkerGoneMessage = "작업 워커가 종료되었습니다.";

// The answer to one request: the publication made after it, or its error text. The publication
// is shared with the "state" event that announced it, bytes included.
using JobReply = std::expected<protocol::PublishedSnapshot, std::string>;
using ReplySender = Sender<JobReply>;
using ReplyReceiver = Receiver<JobReply>;

// A one-place channel for the answer to one request; the requester keeps the receiver.
std::pair<ReplySender, ReplyReceiver> make_reply_channel();

// One item of the request queue, owned by the queue until the runtime worker takes it.
struct BridgeRequest {
  // Absent for senders that do not wait (tray, shortcuts, window events, second start).
  std::optional<ReplySender> reply;
  protocol::Command command;
  MonotonicInstant queuedAt;
  // The generation counter when the request was queued, read after bridge_send's own raise.
  std::uint64_t generation = 0;
};

// The last publication, under a reader-writer lock. Written only by publish_state; readers copy
// the shared handle and let go at once. Any thread.
class PublishedState {
 public:
  explicit PublishedState(protocol::PublishedSnapshot first) : current_(std::move(first)) {}

  protocol::PublishedSnapshot read() const {
    std::shared_lock lock(mutex_);
    return current_;
  }

  void replace(protocol::PublishedSnapshot next) {
    {
      std::unique_lock lock(mutex_);
      std::swap(current_, next);
    }
    // `next` now holds the old publication; it may be the last owner of a large document, so
    // it is freed here, after the lock is gone.
  }

 private:
  mutable std::shared_mutex mutex_;
  protocol::PublishedSnapshot current_;
};

// Shortcut id to action text for the keys registered now. Any thread; the mutex is held only
// for one lookup, one copy, one removal or one replacement.
class ShortcutMap {
 public:
  using Map = std::map<std::uint32_t, std::string>;

  std::optional<std::string> lookup(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    auto found = map_.find(id);
    return found == map_.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  Map copy() const {
    std::lock_guard lock(mutex_);
    return map_;
  }
  void replace(Map map) {
    std::lock_guard lock(mutex_);
    map_.swap(map);
  }
  void erase(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    map_.erase(id);
  }

 private:
  mutable std::mutex mutex_;
  Map map_;
};

// Shared by every thread that reaches the runtime; each member is safe on any thread.
struct Bridge {
  // The sending end of the request queue (capacity 32) and the clock that stamps `queuedAt`.
  Sender<BridgeRequest> queue;
  std::shared_ptr<Clock> queueClock;
  // Set by bridge_send for `cancel`; shared with the recording and the transcription job.
  std::shared_ptr<std::atomic<bool>> cancelFlag;
  // Raised for `cancel`, `capture` and `unbind` and when a guided registration begins.
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
  std::shared_ptr<PublishedState> published;
  std::shared_ptr<ShortcutMap> shortcuts;
  std::shared_ptr<std::atomic<bool>> shortcutCapture;
};

// A new Bridge publishing `first`, and the receiving end of its queue for the runtime worker.
struct BridgeAndQueue {
  Bridge bridge;
  Receiver<BridgeRequest> requests;
};
BridgeAndQueue make_bridge(protocol::PublishedSnapshot first, std::shared_ptr<Clock> clock);

// Queues `command`: sets the cancel flag for `cancel`, raises the generation counter for
// `cancel`, `capture` and `unbind`, stamps the request and offers it without waiting. Neither
// the flag nor the counter is undone when the queue refuses. Fails with kQueueFullMessage when
// 32 requests wait or the queue has closed; `reply` is then dropped, so a requester waiting on
// it sees the channel end. Never blocks; any thread.
std::expected<void, std::string> bridge_send(const Bridge& bridge, protocol::Command command,
                                             std::optional<ReplySender> reply);

// Queues a request that carries a generation its sender already raised (the guided
// registration's `capture`); touches neither the flag nor the counter.
std::expected<void, std::string> bridge_send_stamped(const Bridge& bridge,
                                                     protocol::Command command,
                                                     std::uint64_t generation,
                                                     std::optional<ReplySender> reply);

// Waits without a time limit for the answer; kWorkerGoneMessage when the worker dropped the
// request unanswered. Never on the UI thread.
JobReply await_job_reply_blocking(ReplyReceiver& reply);

}  // namespace sayloom::runtime
