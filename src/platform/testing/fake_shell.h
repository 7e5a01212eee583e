#pragma once

// An in-memory WebShell for tests: windows are records the test can look at and change,
// emitted events are recorded in order, and page commands, tray clicks and posted tasks wait
// until the test runs them.

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/web_shell.h"

namespace sayloom::platform::testing {

// One window as the fake keeps it.
struct FakeWindow {
  WindowConfig config;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool always_on_top = false;
  PhysicalPosition position;
  PhysicalSize inner_size;
  double scale_factor = 1.0;
  std::optional<Monitor> monitor;
};

// One emitted event; `target` is empty for an event sent to every window.
struct EmittedEvent {
  std::string target;
  std::string event;
  std::string payload;
};

// Thread-safe: the runtime worker emits while the test thread looks.
class FakeShell final : public WebShell {
 public:
  FakeShell() = default;

  // --- for tests ---
  // Adds a window as if the shell had created it (visible unless config.visible is false).
  void add_window(WindowConfig config);
  // A copy of the window's record, or nullopt.
  std::optional<FakeWindow> window(std::string_view label) const;
  // Changes the window's record in place.
  void update_window(std::string_view label, const std::function<void(FakeWindow&)>& change);
  // Every query and operation on this window fails with `error` until cleared (nullopt).
  void set_window_error(std::string_view label, std::optional<std::string> error);
  void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary);
  std::vector<EmittedEvent> events() const;
  // Events with this name, in order.
  std::vector<EmittedEvent> events_named(std::string_view event) const;
  void clear_events();
  // Runs the UI-thread tasks and pool tasks posted so far, in posting order.
  void run_posted_tasks();
  std::optional<int> exit_code() const;
  const std::map<std::string, CommandHandler, std::less<>>& commands() const { return commands_; }
  const TrayHandler& tray_handler() const { return tray_handler_; }
  const WindowEventHandler& window_event_handler() const { return window_event_handler_; }
  std::optional<TrayConfig> tray() const;

  // --- WebShell ---
  void register_command(std::string name, CommandHandler handler) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  std::expected<void, std::string> create_tray(const TrayConfig& config,
                                               TrayHandler handler) override;
  std::expected<void, std::string> create_window(const WindowConfig& config) override;
  bool has_window(std::string_view label) override;
  std::expected<void, std::string> show(std::string_view label) override;
  std::expected<void, std::string> hide(std::string_view label) override;
  std::expected<void, std::string> set_focus(std::string_view label) override;
  std::expected<void, std::string> minimize(std::string_view label) override;
  std::expected<void, std::string> unminimize(std::string_view label) override;
  std::expected<bool, std::string> is_minimized(std::string_view label) override;
  std::expected<bool, std::string> is_maximized(std::string_view label) override;
  std::expected<bool, std::string> is_visible(std::string_view label) override;
  std::expected<void, std::string> set_always_on_top(std::string_view label, bool on_top) override;
  std::expected<void, std::string> set_size(std::string_view label, WindowSize size) override;
  std::expected<void, std::string> set_position(std::string_view label,
                                                PhysicalPosition position) override;
  std::expected<PhysicalPosition, std::string> outer_position(std::string_view label) override;
  std::expected<PhysicalSize, std::string> inner_size(std::string_view label) override;
  std::expected<double, std::string> scale_factor(std::string_view label) override;
  std::expected<std::optional<Monitor>, std::string> current_monitor(
      std::string_view label) override;
  std::expected<std::optional<Monitor>, std::string> primary_monitor() override;
  std::expected<std::vector<Monitor>, std::string> available_monitors() override;
  std::expected<void, std::string> emit(std::string_view event, std::string payload_json) override;
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           std::string payload_json) override;
  void post_to_ui(std::move_only_function<void()> task) override;
  void spawn_async(std::move_only_function<void()> task) override;
  void spawn_blocking(std::move_only_function<void()> task) override;
  std::expected<std::filesystem::path, std::string> local_data_dir() override;
  int run() override;
  void exit(int code) override;

  void set_local_data_dir(std::filesystem::path path);

 private:
  // The window of `label` (the lock held), or the error to answer with.
  std::expected<FakeWindow*, std::string> find(std::string_view label);

  // Runs `operation` on the window of `label` under the lock, or answers with its error.
  template <typename Operation>
  auto on_window(std::string_view label, Operation operation)
      -> std::expected<std::invoke_result_t<Operation, FakeWindow&>, std::string> {
    std::lock_guard lock(mutex_);
    auto window = find(label);
    if (!window) {
      return std::unexpected(window.error());
    }
    if constexpr (std::is_void_v<std::invoke_result_t<Operation, FakeWindow&>>) {
      operation(**window);
      return {};
    } else {
      return operation(**window);
    }
  }

  mutable std::mutex mutex_;
  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::map<std::string, std::string, std::less<>> window_errors_;
  std::vector<Monitor> monitors_;
  std::optional<std::size_t> primary_;
  std::vector<EmittedEvent> events_;
  std::deque<std::move_only_function<void()>> tasks_;
  std::map<std::string, CommandHandler, std::less<>> commands_;
  WindowEventHandler window_event_handler_;
  TrayHandler tray_handler_;
  std::optional<TrayConfig> tray_;
  std::optional<int> exit_code_;
  std::filesystem::path data_dir_ = "/nonexistent/sayloom-fake-shell";
};

}  // namespace sayloom::platform::testing
