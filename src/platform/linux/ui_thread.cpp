#include "platform/linux/ui_thread.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace sayloom::platform {

struct UiThread::State {
  std::mutex mutex;
  std::deque<std::move_only_function<void()>> queue;
  bool scheduled = false;
  bool closed = false;

  // One idle source drains the whole queue, so tasks keep their order even when GLib
  // would dispatch separate sources of equal priority in another order.
  static gboolean drain(gpointer data) {
    auto* self = static_cast<std::shared_ptr<State>*>(data);
    std::deque<std::move_only_function<void()>> batch;
    {
      std::lock_guard lock((*self)->mutex);
      batch.swap((*self)->queue);
      (*self)->scheduled = false;
    }
    for (auto& task : batch) {
      task();
      task = nullptr;
    }
    return G_SOURCE_REMOVE;
  }

  static void release(gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }
};

UiThread::UiThread() : owner_(std::this_thread::get_id()), state_(std::make_shared<State>()) {}

UiThread::~UiThread() {
  close();
}

void UiThread::post(std::move_only_function<void()> task) {
  bool schedule = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) {
      // `task` is destroyed after the lock is released, at the end of this function.
    } else {
      state_->queue.push_back(std::move(task));
      if (!state_->scheduled) {
        state_->scheduled = true;
        schedule = true;
      }
    }
  }
  if (schedule) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &State::drain, new std::shared_ptr<State>(state_),
                          &State::release);
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }
}

void UiThread::close() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    dropped.swap(state_->queue);
  }
}

}  // namespace sayloom::platform
