#pragma once

// The web-view shell on GTK 3 and WebKitGTK 4.1 (X11). The page is served from memory on
// the custom secure scheme app://localhost; each window has its own web view and its own
// content manager, so a page call always knows the window it came from.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/ui_thread.h"
#include "platform/thread_pool.h"
#include "platform/web_shell.h"

namespace sayloom::platform {

class TrayAyatana;

// UI thread: the thread that called create(). See WebShell for what other threads may call.
class WebShellGtk final : public WebShell {
 public:
  struct Options {
    // The web inspector; only debug builds turn it on.
    bool developer_tools = false;
    // WebDriver control; on only when WebKitWebDriver started the program.
    bool automation = false;
  };

  // Opens the display and prepares the web context. Fails when there is no X11 display.
  static std::expected<std::unique_ptr<WebShellGtk>, std::string> create(ShellConfig config,
                                                                         Options options);
  ~WebShellGtk() override;

  // Whether the environment says WebKitWebDriver started this process (the driver passes
  // the address of its inspector server to the program it starts).
  static bool started_by_webdriver();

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

  // For other GTK backends that must run on the UI thread (the X11 shortcuts).
  std::shared_ptr<UiThread> ui_thread() const { return ui_; }

  // Tests only: loads HTML under a foreign base address into a window, letting exactly that
  // one navigation through, to show what a page of another origin may do.
  void load_foreign_html_for_testing(std::string_view label, std::string html,
                                     std::string base_url);

  struct Window;

 private:
  WebShellGtk(ShellConfig config, Options options);

  Window* find(std::string_view label);
  template <class T, class F>
  std::expected<T, std::string> with_window(std::string_view label, F&& fn);

  void create_context();
  void deliver_event(Window& window, const std::string& event, const std::string& payload);
  void on_window_destroyed(Window* window);
  void report(Window& window, WindowEvent& event);

  // The GTK and WebKit signal handlers (defined beside the implementation).
  struct Callbacks;
  friend struct Callbacks;

  ShellConfig config_;
  Options options_;
  std::shared_ptr<UiThread> ui_;
  ThreadPool async_pool_;
  ThreadPool blocking_pool_;

  // UI thread only.
  void* context_ = nullptr;   // WebKitWebContext*
  void* settings_ = nullptr;  // WebKitSettings*
  void* loop_ = nullptr;      // GMainLoop*
  std::map<std::string, CommandHandler, std::less<>> commands_;
  WindowEventHandler window_event_handler_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::unique_ptr<TrayAyatana> tray_;
  std::vector<std::string> creation_order_;
  std::string foreign_navigation_allowed_;
  bool tearing_down_ = false;

  // Labels of the live windows, for callers on other threads.
  std::mutex labels_mutex_;
  std::set<std::string, std::less<>> labels_;

  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_code_{0};
};

}  // namespace sayloom::platform
