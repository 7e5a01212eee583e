#pragma once

// The program's start inside the shell: the setup hook that opens the document, builds the first
// view, the Bridge, the hidden widget window and the tray, and starts the runtime worker; and the
// shared handle through which the shell's callbacks and the page commands reach the runtime.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_host.h"
#include "platform/file_system.h"
#include "platform/global_shortcuts.h"
#include "platform/settings_launcher.h"
#include "platform/web_shell.h"
#include "protocol/state_snapshot.h"
#include "runtime/bridge.h"
#include "runtime/services.h"
#include "runtime/worker_loop.h"

namespace sayloom::runtime {

inline constexpr std::string_view kTrayTooltip = "Sayloom · 로컬 음성 입력";

// Shared by the shell's callbacks (tray, shortcuts, window events, second start), the page
// commands and the quit thread. The options are fixed at construction; the shell and the
// Bridge are attached once by the setup hook, before the event loop runs. Any thread.
class AppContext {
 public:
  struct Options {
    // The audio layer for the microphone list; none: listing fails.
    std::shared_ptr<platform::AudioHost> audio;
    // Opens the desktop's sound settings for the page; none: opening fails.
    std::shared_ptr<platform::SettingsLauncher> settings;
    // How long the guided registration leaves the user to click into the other program.
    std::chrono::nanoseconds guidedCaptureDelay = std::chrono::seconds(3);
    // How long a quit on a blocked store waits for the worker's answer to its export before it
    // counts the export as failed; a worker that never answers must not leave the quit hanging.
    std::chrono::nanoseconds quitExportAnswerLimit = std::chrono::seconds(30);
    // Runs the quit thread; a detached std::thread unless a test wants to hold it.
    std::function<void(std::function<void()>)> startThread;
  };

  AppContext() : AppContext(Options{}) {}
  explicit AppContext(Options options);
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;
  // Closes the runtime worker it keeps (see close_runtime).
  ~AppContext();

  const Options& options() const { return options_; }

  // Setup hook only, on the UI thread.
  void attach(platform::WebShell& shell, Bridge bridge);
  void keep_worker(RuntimeWorker worker);
  // Closes the request queue and joins the runtime worker, if one is kept. In the program the
  // process ends without this; tests call it before their shell goes away.
  void close_runtime();

  // Null until the setup hook has attached them.
  platform::WebShell* shell() const;
  std::optional<Bridge> bridge() const;

  // True exactly while a guided registration is under way; one at a time per program.
  std::atomic<bool>& registration_in_progress() { return registration_in_progress_; }

  // The publication the Bridge held when it was attached: the view start-up built. The quit
  // guard compares documents with it to tell whether this run changed anything.
  std::optional<protocol::PublishedSnapshot> first_published() const;
  // The publication a quit read once its rescue export had failed, when it refused the quit. A
  // later quit whose export fails as well goes through only while the published document, read
  // after that export's answer, is still the one of this publication: the user was told about
  // those changes, not about any made after the notice. None until an export at quit has failed.
  std::optional<protocol::PublishedSnapshot> quit_refused_at() const;
  void set_quit_refused_at(protocol::PublishedSnapshot published);

 private:
  const Options options_;
  mutable std::mutex mutex_;
  platform::WebShell* shell_ = nullptr;
  std::optional<Bridge> bridge_;
  std::optional<protocol::PublishedSnapshot> first_published_;
  std::optional<protocol::PublishedSnapshot> quit_refused_at_;
  std::unique_ptr<RuntimeWorker> worker_;
  std::atomic<bool> registration_in_progress_{false};
};

// What src/app hands to the setup hook besides the shell.
struct SetupInputs {
  // The file service of the state store; not owned, outlives the program's threads.
  platform::FileSystem* files = nullptr;
  // The system-wide shortcut service; not owned. None: no key is registered.
  platform::GlobalShortcuts* shortcuts = nullptr;
  // The runtime worker's services; `secrets` also answers which API keys are stored.
  Services services;
  // The widget window "recording", as the built-in configuration describes it.
  platform::WindowConfig widgetWindow;
  // The tray icon's picture.
  std::uint32_t trayIconWidth = 0;
  std::uint32_t trayIconHeight = 0;
  std::vector<std::uint8_t> trayIconRgba;
};

// The six tray items, in menu order.
std::vector<platform::TrayItem> tray_items();

// Where the widget window goes at start: the bottom right of the primary monitor, or the saved
// position when its scaled 380 x 180 rectangle lies wholly on one of `monitors`. None: leave the
// window where the shell put it.
std::optional<platform::PhysicalPosition> initial_widget_position(
    const std::optional<platform::Monitor>& primary, const std::vector<platform::Monitor>& monitors,
    std::optional<corvane::Position> saved);

// The first view of a run: idle, widget mode off, the start-up statuses, the model list and
// which API keys are stored. `now_ms` stamps the statuses.
protocol::StateSnapshot first_view(corvane::Document document, std::string save_status,
                                   std::string storage_path, std::array<bool, 2> credentials,
                                   std::vector<protocol::ModelEntry> models, std::uint64_t now_ms);

// The setup hook, on the UI thread before the event loop runs: opens the store in the local
// data folder (migrating legacy shortcuts), applies always-on-top to "main", builds the first
// view and the Bridge, creates the hidden widget window and the tray, and starts the runtime
// worker. An error ends the program with "앱 실행 실패" and the cause.
std::expected<void, std::string> setup_app(const std::shared_ptr<AppContext>& context,
                                           platform::WebShell& app, SetupInputs inputs);

}  // namespace sayloom::runtime
