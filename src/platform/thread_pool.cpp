#include "platform/thread_pool.h"

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace sayloom::platform {

struct ThreadPool::State {
  struct Worker {
    std::thread thread;
    bool busy = false;
  };

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::move_only_function<void()>> queue;
  std::list<Worker> workers;  // stable addresses: each thread keeps a pointer to its record
  std::size_t max_threads = 1;
  std::size_t idle = 0;
  bool stopping = false;

  static void run(std::shared_ptr<State> state, Worker* self) {
    std::unique_lock lock(state->mutex);
    while (true) {
      ++state->idle;
      state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      --state->idle;
      if (state->stopping) {
        return;
      }
      std::move_only_function<void()> task = std::move(state->queue.front());
      state->queue.pop_front();
      self->busy = true;
      lock.unlock();
      task();
      task = nullptr;  // destroy what the task captured before taking the lock again
      lock.lock();
      self->busy = false;
    }
  }
};

ThreadPool::ThreadPool(std::size_t max_threads) : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
}

ThreadPool::~ThreadPool() {
  std::deque<std::move_only_function<void()>> dropped;
  std::vector<std::thread> idle;
  std::vector<std::thread> busy;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->queue);
    // Idle threads end as soon as they wake and are joined; a thread inside a task may wait
    // for ever and is left to end on its own.
    for (State::Worker& worker : state_->workers) {
      (worker.busy ? busy : idle).push_back(std::move(worker.thread));
    }
  }
  state_->wake.notify_all();
  for (std::thread& thread : idle) {
    thread.join();
  }
  for (std::thread& thread : busy) {
    thread.detach();
  }
  // `dropped` is destroyed here, outside the lock: its captures may run code (a reply that
  // rejects its page call, for instance).
}

void ThreadPool::submit(std::move_only_function<void()> task) {
  std::lock_guard lock(state_->mutex);
  if (state_->stopping) {
    return;  // `task` is destroyed with this frame
  }
  state_->queue.push_back(std::move(task));
  if (state_->idle < state_->queue.size() && state_->workers.size() < state_->max_threads) {
    State::Worker& worker = state_->workers.emplace_back();
    try {
      worker.thread = std::thread(&State::run, state_, &worker);
    } catch (const std::system_error&) {
      // Out of threads: the task waits for one of the running threads.
      state_->workers.pop_back();
    }
  }
  state_->wake.notify_one();
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->workers.size();
}

}  // namespace sayloom::platform
