#pragma once

// The GLib main context's own thread as a target for work from other threads: tasks run in
// posting order, and call() runs a function there and waits for its result.

#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

namespace sayloom::platform {

// Built on the UI thread; post() and call() may be used from any thread.
class UiThread {
 public:
  UiThread();
  ~UiThread();
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  bool is_current() const { return std::this_thread::get_id() == owner_; }

  // Runs the task on the UI thread after the tasks posted before it. Dropped (destroyed
  // without running) once close() was called.
  void post(std::move_only_function<void()> task);

  // Drops every pending and later task. UI thread, when the event loop has ended.
  void close();

  // Runs fn on the UI thread (at once when called there) and returns its result. Fails with
  // an error text when the UI thread no longer runs tasks.
  template <class T>
  std::expected<T, std::string> call(std::function<std::expected<T, std::string>()> fn) {
    if (is_current()) {
      return fn();
    }
    // Only the task holds the promise: a task dropped unrun breaks it, which ends the wait.
    auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
    auto future = promise->get_future();
    post([promise = std::move(promise), fn = std::move(fn)] { promise->set_value(fn()); });
    try {
      return future.get();
    } catch (const std::future_error&) {
      return std::unexpected(std::string("the application is shutting down"));
    }
  }

 private:
  struct State;
  std::thread::id owner_;
  std::shared_ptr<State> state_;
};

}  // namespace sayloom::platform
