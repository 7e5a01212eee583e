#include "platform/thread_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace sayloom::platform {

struct ThreadPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::move_only_function<void()>> queue;
  std::size_t max_threads = 1;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;

  static void run(std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    while (true) {
      ++state->idle;
      state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      --state->idle;
      if (state->stopping) {
        --state->threads;
        return;
      }
      std::move_only_function<void()> task = std::move(state->queue.front());
      state->queue.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // destroy what the task captured before taking the lock again
      lock.lock();
    }
  }
};

ThreadPool::ThreadPool(std::size_t max_threads) : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
}

ThreadPool::~ThreadPool() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->queue);
  }
  state_->wake.notify_all();
  // `dropped` is destroyed here, outside the lock: its captures may run code (a reply that
  // rejects its page call, for instance).
}

void ThreadPool::submit(std::move_only_function<void()> task) {
  bool start_thread = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) {
      return;
    }
    state_->queue.push_back(std::move(task));
    if (state_->idle < state_->queue.size() && state_->threads < state_->max_threads) {
      ++state_->threads;
      start_thread = true;
    }
  }
  state_->wake.notify_one();
  if (start_thread) {
    try {
      std::thread(&State::run, state_).detach();
    } catch (const std::system_error&) {
      // Out of threads: the task waits for one of the running threads.
      std::lock_guard lock(state_->mutex);
      --state_->threads;
    }
  }
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace sayloom::platform
