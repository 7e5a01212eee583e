#pragma once

// A bounded channel between threads: many senders, one receiver. The runtime uses it for the
// request queue, the reply of one request, the job channel to the transcription worker and
// the result channel back.
//
// The channel ends when every Sender is gone (the receiver still gets what was queued), when
// the Receiver is gone (senders are refused and queued items are dropped), or when a side calls
// close() (queued items are dropped at once). Dropped items are destroyed outside the lock, so
// an item may own the sending end of another channel.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

namespace sayloom::runtime {

enum class SendError {
  kFull,    // the channel holds `capacity` items
  kClosed,  // no receiver any more, or closed
};

enum class ReceiveError {
  kEmpty,    // try_receive: nothing waiting
  kTimeout,  // receive_until: the deadline passed
  kClosed,   // nothing waiting and nothing will come
};

namespace detail {

// Shared by every end of one channel; guarded by its mutex.
template <typename T>
struct ChannelCore {
  explicit ChannelCore(std::size_t capacity) : capacity(capacity) {}

  // Whether nothing more can arrive once `items` is empty. Caller holds the mutex.
  bool ended() const { return closed || senders == 0; }

  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> items;
  const std::size_t capacity;
  std::size_t senders = 0;
  bool receiver = true;
  bool closed = false;
};

}  // namespace detail

template <typename T>
class Receiver;

// One sending end. Copies are further senders of the same channel. Any thread.
template <typename T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : core_(other.core_) { add_sender(); }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      release();
      core_ = other.core_;
      add_sender();
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Sender() { release(); }

  explicit operator bool() const { return core_ != nullptr; }

  // Offers the item without waiting. On failure the item is dropped.
  std::expected<void, SendError> try_send(T item) const {
    if (!core_) {
      return std::unexpected(SendError::kClosed);
    }
    std::unique_lock lock(core_->mutex);
    if (core_->closed || !core_->receiver) {
      return std::unexpected(SendError::kClosed);
    }
    if (core_->items.size() >= core_->capacity) {
      return std::unexpected(SendError::kFull);
    }
    core_->items.push_back(std::move(item));
    lock.unlock();
    core_->not_empty.notify_one();
    return {};
  }

  // Waits while the channel is full. Fails only when the channel has ended for senders; the
  // item is then dropped.
  std::expected<void, SendError> send(T item) const {
    if (!core_) {
      return std::unexpected(SendError::kClosed);
    }
    std::unique_lock lock(core_->mutex);
    core_->not_full.wait(lock, [&] {
      return core_->closed || !core_->receiver || core_->items.size() < core_->capacity;
    });
    if (core_->closed || !core_->receiver) {
      return std::unexpected(SendError::kClosed);
    }
    core_->items.push_back(std::move(item));
    lock.unlock();
    core_->not_empty.notify_one();
    return {};
  }

  // Ends the channel for both sides and drops what waits in it.
  void close() const {
    if (core_) {
      close_core(*core_);
    }
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  template <typename U>
  friend void close_core(detail::ChannelCore<U>& core);

  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
    add_sender();
  }

  void add_sender() {
    if (core_) {
      std::lock_guard lock(core_->mutex);
      ++core_->senders;
    }
  }

  void release() {
    if (!core_) {
      return;
    }
    bool last = false;
    {
      std::lock_guard lock(core_->mutex);
      last = --core_->senders == 0;
    }
    if (last) {
      core_->not_empty.notify_all();
    }
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// Drops every waiting item (outside the lock) and wakes both sides.
template <typename T>
void close_core(detail::ChannelCore<T>& core) {
  std::deque<T> dropped;
  {
    std::lock_guard lock(core.mutex);
    core.closed = true;
    dropped.swap(core.items);
  }
  core.not_empty.notify_all();
  core.not_full.notify_all();
}

// The one receiving end. Move-only; owned by the thread that receives.
template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  explicit operator bool() const { return core_ != nullptr; }

  // The oldest waiting item, without waiting.
  std::expected<T, ReceiveError> try_receive() {
    if (!core_) {
      return std::unexpected(ReceiveError::kClosed);
    }
    std::unique_lock lock(core_->mutex);
    return take(lock, ReceiveError::kEmpty);
  }

  // Waits for an item until `deadline` on the steady clock.
  std::expected<T, ReceiveError> receive_until(std::chrono::steady_clock::time_point deadline) {
    if (!core_) {
      return std::unexpected(ReceiveError::kClosed);
    }
    std::unique_lock lock(core_->mutex);
    core_->not_empty.wait_until(lock, deadline,
                                [&] { return !core_->items.empty() || core_->ended(); });
    return take(lock, ReceiveError::kTimeout);
  }

  // Waits for an item without a time limit.
  std::expected<T, ReceiveError> receive() {
    if (!core_) {
      return std::unexpected(ReceiveError::kClosed);
    }
    std::unique_lock lock(core_->mutex);
    core_->not_empty.wait(lock, [&] { return !core_->items.empty() || core_->ended(); });
    return take(lock, ReceiveError::kClosed);
  }

  void close() {
    if (core_) {
      close_core(*core_);
    }
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

  std::expected<T, ReceiveError> take(std::unique_lock<std::mutex>& lock, ReceiveError none) {
    if (core_->items.empty()) {
      return std::unexpected(core_->ended() ? ReceiveError::kClosed : none);
    }
    T item = std::move(core_->items.front());
    core_->items.pop_front();
    lock.unlock();
    core_->not_full.notify_one();
    return item;
  }

  void release() {
    if (!core_) {
      return;
    }
    std::deque<T> dropped;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver = false;
      dropped.swap(core_->items);
    }
    core_->not_full.notify_all();
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore<T>>(capacity);
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace sayloom::runtime
