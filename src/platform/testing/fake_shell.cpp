/*
 * Keeps the fake shell's windows, monitors, events, tasks and handlers behind one mutex, so the
 * runtime worker can emit or post while the test thread reads. Window operations go through
 * on_window, which locks, looks the label up through find and then runs a small lambda on the
 * record. An error set with set_window_error takes precedence over the lookup. Posted, async and
 * blocking tasks all land in one queue, which runs on the calling thread only when the test calls
 * run_posted_tasks or run.
 */
#include "platform/testing/fake_shell.h"

#include <cmath>
#include <utility>

namespace sayloom::platform::testing {
namespace {

std::string no_window(std::string_view label) {
  return "no window labelled " + std::string(label);
}

}  // namespace

// Sizes are rounded from config.size as given, with no scale factor, and the record starts at
// scale 1.0. An existing label's record is replaced whole, losing its state.
void FakeShell::add_window(WindowConfig config) {
  std::lock_guard lock(mutex_);
  FakeWindow window;
  window.visible = config.visible;
  window.always_on_top = config.always_on_top;
  window.inner_size = {static_cast<uint32_t>(std::lround(config.size.width)),
                       static_cast<uint32_t>(std::lround(config.size.height))};
  window.config = config;
  windows_.insert_or_assign(config.label, std::move(window));
}

// Returns a copy, so later changes to the record do not show in it.
std::optional<FakeWindow> FakeShell::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) {
    return std::nullopt;
  }
  return found->second;
}

// An unknown label is ignored and window errors are not consulted. The callback runs under the
// non-recursive mutex, so it must not call back into the shell.
void FakeShell::update_window(std::string_view label,
                              const std::function<void(FakeWindow&)>& change) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found != windows_.end()) {
    change(found->second);
  }
}

// The label need not name an existing window; clearing an absent error does nothing.
void FakeShell::set_window_error(std::string_view label, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  if (error) {
    window_errors_.insert_or_assign(std::string(label), std::move(*error));
  } else if (auto found = window_errors_.find(label); found != window_errors_.end()) {
    window_errors_.erase(found);
  }
}

void FakeShell::set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_ = primary;
}

std::vector<EmittedEvent> FakeShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<EmittedEvent> FakeShell::events_named(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<EmittedEvent> named;
  for (const EmittedEvent& emitted : events_) {
    if (emitted.event == event) {
      named.push_back(emitted);
    }
  }
  return named;
}

void FakeShell::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

// Each task is taken out under the lock and run after the lock is released. A task can therefore
// call locked methods or post more tasks, and those run within this same call. The loop returns
// only once the queue is empty.
void FakeShell::run_posted_tasks() {
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) {
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

std::optional<int> FakeShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::optional<TrayConfig> FakeShell::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

void FakeShell::register_command(std::string name, CommandHandler handler) {
  std::lock_guard lock(mutex_);
  commands_.insert_or_assign(std::move(name), std::move(handler));
}

void FakeShell::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  window_event_handler_ = std::move(handler);
}

// Never fails; a later call replaces the earlier tray config and handler.
std::expected<void, std::string> FakeShell::create_tray(const TrayConfig& config,
                                                        TrayHandler handler) {
  std::lock_guard lock(mutex_);
  tray_ = config;
  tray_handler_ = std::move(handler);
  return {};
}

// Fails on a duplicate label; window errors set for the label are not consulted here.
std::expected<void, std::string> FakeShell::create_window(const WindowConfig& config) {
  if (has_window(config.label)) {
    return std::unexpected("a window labelled " + config.label + " exists already");
  }
  add_window(config);
  return {};
}

// Takes no lock itself; on_window calls it with mutex_ held. The injected error is checked first,
// so it applies even to labels with no window.
std::expected<FakeWindow*, std::string> FakeShell::find(std::string_view label) {
  if (auto error = window_errors_.find(label); error != window_errors_.end()) {
    return std::unexpected(error->second);
  }
  auto found = windows_.find(label);
  if (found == windows_.end()) {
    return std::unexpected(no_window(label));
  }
  return &found->second;
}

// Ignores set_window_error and answers only whether a record exists.
bool FakeShell::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::expected<void, std::string> FakeShell::show(std::string_view label) {
  return on_window(label, [&](FakeWindow& w) { w.visible = true; });
}

std::expected<void, std::string> FakeShell::hide(std::string_view label) {
  return on_window(label, [&](FakeWindow& w) { w.visible = false; });
}

std::expected<void, std::string> FakeShell::set_focus(std::string_view label) {
  return on_window(label, [&](FakeWindow& w) { w.focused = true; });
}

std::expected<void, std::string> FakeShell::minimize(std::string_view label) {
  return on_window(label, [&](FakeWindow& w) { w.minimized = true; });
}

std::expected<void, std::string> FakeShell::unminimize(std::string_view label) {
  return on_window(label, [&](FakeWindow& w) { w.minimized = false; });
}

std::expected<bool, std::string> FakeShell::is_minimized(std::string_view label) {
  return on_window(label, [&](FakeWindow& w) { return w.minimized; });
}

std::expected<bool, std::string> FakeShell::is_maximized(std::string_view label) {
  return on_window(label, [&](FakeWindow& w) { return w.maximized; });
}

std::expected<bool, std::string> FakeShell::is_visible(std::string_view label) {
  return on_window(label, [&](FakeWindow& w) { return w.visible; });
}

std::expected<void, std::string> FakeShell::set_always_on_top(std::string_view label, bool on_top) {
  return on_window(label, [&](FakeWindow& w) { w.always_on_top = on_top; });
}

// Logical sizes are multiplied by the window's scale factor and rounded: 400.5 logical at scale
// 1.5 gives 600.75, stored as 601. Physical sizes are only rounded.
std::expected<void, std::string> FakeShell::set_size(std::string_view label, WindowSize size) {
  return on_window(label, [&](FakeWindow& w) {
    const double scale = size.unit == WindowSize::Unit::Logical ? w.scale_factor : 1.0;
    w.inner_size = {static_cast<uint32_t>(std::lround(size.width * scale)),
                    static_cast<uint32_t>(std::lround(size.height * scale))};
  });
}

std::expected<void, std::string> FakeShell::set_position(std::string_view label,
                                                         PhysicalPosition position) {
  return on_window(label, [&](FakeWindow& w) { w.position = position; });
}

std::expected<PhysicalPosition, std::string> FakeShell::outer_position(std::string_view label) {
  return on_window(label, [&](FakeWindow& w) { return w.position; });
}

std::expected<PhysicalSize, std::string> FakeShell::inner_size(std::string_view label) {
  return on_window(label, [&](FakeWindow& w) { return w.inner_size; });
}

std::expected<double, std::string> FakeShell::scale_factor(std::string_view label) {
  return on_window(label, [&](FakeWindow& w) { return w.scale_factor; });
}

std::expected<std::optional<Monitor>, std::string> FakeShell::current_monitor(
    std::string_view label) {
  return on_window(label, [&](FakeWindow& w) { return w.monitor; });
}

// With no primary index, or an index past the end of the list, the answer is success with no
// monitor, not an error.
std::expected<std::optional<Monitor>, std::string> FakeShell::primary_monitor() {
  std::lock_guard lock(mutex_);
  if (!primary_ || *primary_ >= monitors_.size()) {
    return std::optional<Monitor>();
  }
  return std::optional<Monitor>(monitors_[*primary_]);
}

std::expected<std::vector<Monitor>, std::string> FakeShell::available_monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

// Broadcasts are recorded with an empty target, which is how they differ from emit_to's entries.
std::expected<void, std::string> FakeShell::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({"", std::string(event), std::move(payload_json)});
  return {};
}

// Only checks that the record exists, so a window error does not block it; an unknown label fails
// and records nothing.
std::expected<void, std::string> FakeShell::emit_to(std::string_view label, std::string_view event,
                                                    std::string payload_json) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) {
    return std::unexpected(no_window(label));
  }
  events_.push_back({std::string(label), std::string(event), std::move(payload_json)});
  return {};
}

void FakeShell::post_to_ui(std::move_only_function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

// Both pool kinds share the UI queue, so the test decides when they run and they keep posting
// order.
void FakeShell::spawn_async(std::move_only_function<void()> task) {
  post_to_ui(std::move(task));
}

void FakeShell::spawn_blocking(std::move_only_function<void()> task) {
  post_to_ui(std::move(task));
}

std::expected<std::filesystem::path, std::string> FakeShell::local_data_dir() {
  std::lock_guard lock(mutex_);
  return data_dir_;
}

void FakeShell::set_local_data_dir(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  data_dir_ = std::move(path);
}

// Drains the queue once and returns; the result is 0 unless the test or a task called exit.
int FakeShell::run() {
  run_posted_tasks();
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(0);
}

// Only records the code; it neither clears nor stops the queued tasks.
void FakeShell::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

}  // namespace sayloom::platform::testing
