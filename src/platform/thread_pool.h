#pragma once

// A small pool of worker threads started on demand, up to a limit. Tasks run in submission
// order as threads free up. Any thread may submit.

#include <cstddef>
#include <functional>
#include <memory>

namespace sayloom::platform {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t max_threads);
  // Tasks not yet started are dropped (destroyed without running) and idle threads are
  // joined. Tasks already running finish on their own threads, which end afterwards: a task
  // blocked for ever (waiting for a worker that is gone) does not hold up the program's end.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(std::move_only_function<void()> task);

  std::size_t thread_count() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sayloom::platform
