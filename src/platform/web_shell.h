#pragma once

// The web-view application shell as the rest of the program sees it: windows addressed by
// label, named page commands that know which window called, events to the pages, the UI
// thread, two task pools, the tray icon, the per-user data folder and the run loop.
// Backends: linux/web_shell_gtk.h (GTK 3 + WebKitGTK); fakes for tests in testing/.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/page_files.h"

namespace sayloom::platform {

// Positions are physical pixels of the virtual screen; sizes say their unit.
struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// A size for set_size: logical units are scaled by the window's scale factor.
struct WindowSize {
  enum class Unit { Logical, Physical };
  Unit unit = Unit::Logical;
  double width = 0;
  double height = 0;
  static WindowSize logical(double w, double h) { return {Unit::Logical, w, h}; }
  static WindowSize physical(uint32_t w, uint32_t h) {
    return {Unit::Physical, double(w), double(h)};
  }
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;  // top-left corner of the whole monitor
  PhysicalSize size;
  PhysicalRect work_area;  // the monitor minus panels and docks
  double scale_factor = 1.0;
};

// Everything a window is created with; the defaults are those of an ordinary main window.
struct WindowConfig {
  std::string label;
  std::string page;  // address inside the page origin, e.g. "index.html?overlay=1"
  std::string title;
  LogicalSize size{800, 600};  // inner size
  std::optional<LogicalSize> min_size;
  bool decorations = true;  // system frame and title bar
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;              // shown at creation
  bool focused = true;              // takes the focus (window and page) at creation
  bool focusable = true;            // can ever take the keyboard focus
  bool may_start_dragging = false;  // the page may call "start_dragging" on its own window
};

// Window events the shell reports for every window it created.
struct WindowEvent {
  enum class Kind { Resized, Moved, CloseRequested, Focused, Unfocused };
  Kind kind = Kind::Resized;
  PhysicalSize size;          // Resized: the new inner size
  PhysicalPosition position;  // Moved: the new outer position
  // CloseRequested: a handler sets this to keep the window; otherwise it is destroyed.
  bool prevent_close = false;
};
using WindowEventHandler = std::function<void(std::string_view label, WindowEvent& event)>;

// One call of a page command, as the shell received it.
struct CommandCall {
  std::string name;
  std::string window_label;  // from the web view that sent it, never from the message
  std::string args_json;     // a JSON object as text ("{}" when none was given)
};

// The one answer to a page call. Move-only, with one owner at a time, and may be answered
// from any thread; the first answer wins. A reply dropped unanswered rejects the page's call,
// so a lost reply never leaves the page's promise pending for ever.
class CommandReply {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    // ok: JSON text of the value; otherwise the error text. Called at most once.
    virtual void finish(bool ok, std::string body) = 0;
  };

  CommandReply() = default;
  explicit CommandReply(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {}
  CommandReply(CommandReply&&) noexcept = default;
  CommandReply& operator=(CommandReply&& other) noexcept;
  CommandReply(const CommandReply&) = delete;
  CommandReply& operator=(const CommandReply&) = delete;
  ~CommandReply();

  // The page's promise resolves with the parsed JSON value.
  void resolve(std::string json);
  // The page's promise is rejected with this text.
  void reject(std::string error_text);
  bool answered() const { return !sink_; }

 private:
  std::shared_ptr<Sink> sink_;
};
using CommandHandler = std::function<void(CommandCall call, CommandReply reply)>;

struct TrayItem {
  std::string id;
  std::string text;
};

struct TrayConfig {
  std::string tooltip;
  std::vector<TrayItem> items;  // in menu order, all enabled, no accelerators
  uint32_t icon_width = 0;
  uint32_t icon_height = 0;
  std::vector<uint8_t> icon_rgba;  // icon_width * icon_height * 4 bytes, row-major RGBA
};
using TrayHandler = std::function<void(std::string_view item_id)>;

// Fixed facts of the application that the shell is started with.
struct ShellConfig {
  std::string identifier;  // also names the local data folder
  std::string product_name;
  std::string version;
  std::string content_security_policy;  // sent with every HTML page
  std::span<const PageFile> page_files;
};

// Owned by the UI thread (the thread that built it and calls run()). Window operations,
// emit(), post_to_ui(), the pools and exit() may be called from any thread: window
// operations called elsewhere are carried out on the UI thread and answered before they
// return, so the UI thread itself must never wait for a thread that may call them.
class WebShell {
 public:
  virtual ~WebShell() = default;

  // --- set-up, UI thread, before run() ---
  // Registers a page command; the handler runs on the UI thread where the call arrives.
  virtual void register_command(std::string name, CommandHandler handler) = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  // Creates the tray icon with its menu; it lives until the shell ends. UI thread.
  virtual std::expected<void, std::string> create_tray(const TrayConfig& config,
                                                       TrayHandler handler) = 0;

  // --- windows ---
  virtual std::expected<void, std::string> create_window(const WindowConfig& config) = 0;
  virtual bool has_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> show(std::string_view label) = 0;
  virtual std::expected<void, std::string> hide(std::string_view label) = 0;
  virtual std::expected<void, std::string> set_focus(std::string_view label) = 0;
  virtual std::expected<void, std::string> minimize(std::string_view label) = 0;
  virtual std::expected<void, std::string> unminimize(std::string_view label) = 0;
  virtual std::expected<bool, std::string> is_minimized(std::string_view label) = 0;
  virtual std::expected<bool, std::string> is_maximized(std::string_view label) = 0;
  virtual std::expected<bool, std::string> is_visible(std::string_view label) = 0;
  virtual std::expected<void, std::string> set_always_on_top(std::string_view label,
                                                             bool on_top) = 0;
  virtual std::expected<void, std::string> set_size(std::string_view label, WindowSize size) = 0;
  virtual std::expected<void, std::string> set_position(std::string_view label,
                                                        PhysicalPosition position) = 0;
  virtual std::expected<PhysicalPosition, std::string> outer_position(std::string_view label) = 0;
  virtual std::expected<PhysicalSize, std::string> inner_size(std::string_view label) = 0;
  virtual std::expected<double, std::string> scale_factor(std::string_view label) = 0;
  // The monitor the window is on; nullopt when the shell cannot tell.
  virtual std::expected<std::optional<Monitor>, std::string> current_monitor(
      std::string_view label) = 0;
  virtual std::expected<std::optional<Monitor>, std::string> primary_monitor() = 0;
  virtual std::expected<std::vector<Monitor>, std::string> available_monitors() = 0;

  // --- events to pages (non-blocking; delivered in the order they were emitted) ---
  virtual std::expected<void, std::string> emit(std::string_view event,
                                                std::string payload_json) = 0;
  virtual std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                   std::string payload_json) = 0;

  // --- threads ---
  // Runs the task on the UI thread later, in posting order.
  virtual void post_to_ui(std::move_only_function<void()> task) = 0;
  // Short tasks (page-command bodies); never block on them.
  virtual void spawn_async(std::move_only_function<void()> task) = 0;
  // Tasks that wait (for the runtime's reply, a device list, a sleep).
  virtual void spawn_blocking(std::move_only_function<void()> task) = 0;

  // --- application ---
  // The per-user local data folder of the identifier (not created here).
  virtual std::expected<std::filesystem::path, std::string> local_data_dir() = 0;
  // Runs the event loop on the calling thread until exit(); returns the exit code.
  virtual int run() = 0;
  // Ends the event loop; run() returns code. Any thread.
  virtual void exit(int code) = 0;
};

}  // namespace sayloom::platform
