/*
 * Starts the program inside the shell. setup_app opens the store in the per-user data folder and
 * rewrites legacy shortcut keys. It then builds the first view from the document, the stored-key
 * presence and the model list, and wraps a copy of that view in a Bridge attached to the shared
 * AppContext. Next it creates the hidden widget window, placed by initial_widget_position, and the
 * tray, whose callback holds the context only weakly. Last it starts the runtime worker with the
 * view, the store and the request queue. AppContext guards its shell, Bridge, snapshots and worker
 * with one mutex.
 */
#include "runtime/setup.h"

#include <cmath>
#include <limits>
#include <thread>
#include <utility>

#include "corvane/defaults.h"
#include "corvane/validation.h"
#include "platform/app_paths.h"
#include "runtime/publish.h"
#include "runtime/recording.h"
#include "runtime/settings_and_shortcuts.h"
#include "runtime/targets.h"
#include "runtime/transcription.h"
#include "runtime/tray_and_quit.h"
#include "runtime/widget.h"
#include "runtime/window_labels.h"
#include "speech/credentials.h"
#include "store/store.h"

namespace sayloom::runtime {
namespace {

// Reason and scope texts of the gray start-up statuses that first_view gives the microphone and
// the transcription.
constexpr std::string_view kMicrophoneStartReason = "녹음 시작 시 선택한 마이크를 확인합니다.";
constexpr std::string_view kMicrophoneStartScope = "마이크 캡처";
constexpr std::string_view kSttStartReason = "다음 녹음에서 선택 공급자의 전사를 확인합니다.";
constexpr std::string_view kSttStartScope = "전사 확인 전";

// The widget's default place: this far (logical units) from the monitor's right and bottom edges.
constexpr double kDefaultRightOffset = 396;
constexpr double kDefaultBottomOffset = 250;
// The widget's size in logical units; fits_on scales it by a monitor's scale factor before
// checking a saved position.
constexpr double kWidgetWidth = 380;
constexpr double kWidgetHeight = 180;

// The fraction cut off, saturated at the 32-bit limits; a value that is not a number gives 0.
std::int32_t trunc_i32(double value) {
  // NaN is caught first because every comparison with NaN is false and casting it is undefined.
  // Truncation goes toward zero: -3.7 gives -3, and 2.5e9 gives the int32 maximum.
  if (std::isnan(value)) {
    return 0;
  }
  if (value >= double(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value <= double(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

// Clamps a 64-bit sum of monitor coordinates back into int32. For example, 2147483000 + 3840 gives
// the int32 maximum instead of wrapping.
std::int32_t saturate_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Edges are widened to 64 bits so that origin plus size cannot overflow. Example: a 1920x1080
// monitor at (0,0) with scale 1.5 needs a 570x270 widget, so a saved (1400,800) fails because 1970
// > 1920.
bool fits_on(const platform::Monitor& monitor, corvane::Position saved) {
  const std::int64_t x = monitor.position.x;
  const std::int64_t y = monitor.position.y;
  const double s = monitor.scale_factor;
  return saved.x >= x && saved.y >= y &&
         std::int64_t(saved.x) + trunc_i32(kWidgetWidth * s) <= x + monitor.size.width &&
         std::int64_t(saved.y) + trunc_i32(kWidgetHeight * s) <= y + monitor.size.height;
}

}  // namespace

// --- AppContext --------------------------------------------------------------------------------

AppContext::AppContext(Options options) : options_(std::move(options)) {}

AppContext::~AppContext() {
  close_runtime();
}

// The Bridge's current publication is read before the Bridge is moved in; it is the start-up view
// that the quit guard compares documents against.
void AppContext::attach(platform::WebShell& shell, Bridge bridge) {
  std::lock_guard lock(mutex_);
  shell_ = &shell;
  first_published_ = bridge.published->read();
  bridge_ = std::move(bridge);
}

std::optional<protocol::PublishedSnapshot> AppContext::first_published() const {
  std::lock_guard lock(mutex_);
  return first_published_;
}

std::optional<protocol::PublishedSnapshot> AppContext::quit_refused_at() const {
  std::lock_guard lock(mutex_);
  return quit_refused_at_;
}

void AppContext::set_quit_refused_at(protocol::PublishedSnapshot published) {
  std::lock_guard lock(mutex_);
  quit_refused_at_ = std::move(published);
}

void AppContext::keep_worker(RuntimeWorker worker) {
  std::lock_guard lock(mutex_);
  worker_ = std::make_unique<RuntimeWorker>(std::move(worker));
}

// The worker is moved out under the lock, so a second call, or the destructor after an explicit
// call, finds null and does nothing.
void AppContext::close_runtime() {
  std::unique_ptr<RuntimeWorker> worker;
  {
    std::lock_guard lock(mutex_);
    worker = std::move(worker_);
  }
  // Joined outside the lock: the worker's last requests may come from callbacks that read the
  // context.
  if (worker) {
    worker->close();
  }
}

platform::WebShell* AppContext::shell() const {
  std::lock_guard lock(mutex_);
  return shell_;
}

std::optional<Bridge> AppContext::bridge() const {
  std::lock_guard lock(mutex_);
  return bridge_;
}

// --- Start-up ----------------------------------------------------------------------------------

std::vector<platform::TrayItem> tray_items() {
  return {{"show", "작업 창 열기"},       {"widget", "빠른 입력 위젯"},
          {"record", "녹음 시작 / 중지"}, {"prepare", "다음 작업 녹음"},
          {"cancel", "녹음·전사 취소"},   {"quit", "종료"}};
}

std::optional<platform::PhysicalPosition> initial_widget_position(
    const std::optional<platform::Monitor>& primary, const std::vector<platform::Monitor>& monitors,
    std::optional<corvane::Position> saved) {
  // A saved position counts only if the scaled widget lies wholly on some listed monitor; an empty
  // list always falls back to the default.
  if (saved) {
    for (const platform::Monitor& monitor : monitors) {
      if (fits_on(monitor, *saved)) {
        return platform::PhysicalPosition{saved->x, saved->y};
      }
    }
  }
  if (!primary) {
    return std::nullopt;
  }
  const double s = primary->scale_factor;
  // Example: a primary at (0,0), 1920x1080, scale 1 gives (1524, 830). At scale 2 on 3840x2160 it
  // gives (3048, 1660). The offsets exceed the widget's size, leaving 16 and 70 units of margin.
  return platform::PhysicalPosition{
      saturate_i32(std::int64_t(primary->position.x) + primary->size.width -
                   trunc_i32(kDefaultRightOffset * s)),
      saturate_i32(std::int64_t(primary->position.y) + primary->size.height -
                   trunc_i32(kDefaultBottomOffset * s)),
  };
}

// Sequence 0, idle activity, widget mode off, and one target status per slot of
// corvane::kSlotCount, all stamped with now_ms.
protocol::StateSnapshot first_view(corvane::Document document, std::string save_status,
                                   std::string storage_path, std::array<bool, 2> credentials,
                                   std::vector<protocol::ModelEntry> models, std::uint64_t now_ms) {
  protocol::StateSnapshot view;
  view.micTest = {};
  view.partialSeconds = std::nullopt;
  view.widgetCollapsed = false;
  view.widget = false;
  view.widgetSlot = 0;
  view.widgetStatus = kWidgetIdleStatus;
  view.widgetTarget = "";
  view.credentialPresent = credentials;
  view.modelOperation = std::nullopt;
  view.document = std::move(document);
  view.sequence = 0;
  view.activity = kActivityIdle;
  view.message = "";
  view.saveStatus = std::move(save_status);
  view.targets = initial_target_statuses(corvane::kSlotCount, now_ms);
  view.microphone =
      protocol::make_status_at(now_ms, "gray", kMicrophoneStartReason, kMicrophoneStartScope);
  view.stt = protocol::make_status_at(now_ms, "gray", kSttStartReason, kSttStartScope);
  view.models = std::move(models);
  view.downloadBytes = 0;
  view.downloadModel = std::nullopt;
  view.storagePath = std::move(storage_path);
  view.elapsedMs = std::nullopt;
  view.dirtyDrafts = {};
  return view;
}

std::expected<void, std::string> setup_app(const std::shared_ptr<AppContext>& context,
                                           platform::WebShell& app, SetupInputs inputs) {
  // The store in the per-user data folder; opening never fails and never writes.
  auto folder = app.local_data_dir();
  if (!folder) {
    return std::unexpected(std::move(folder.error()));
  }
  // Either a missing data folder or a missing file service ends setup before any window, tray or
  // thread exists.
  if (inputs.files == nullptr) {
    return std::unexpected(std::string("no file service"));
  }
  store::OpenedStore opened = store::open_store(*inputs.files, *folder);

  // Keys of an earlier release are rewritten once and saved at once; a failed save is shown
  // as the save status and start-up goes on.
  if (corvane::migrate_legacy_shortcuts(opened.document.settings)) {
    auto saved = store::save_document(opened.store, opened.document);
    opened.status = saved ? std::string(kSaveStatusSaved) : std::move(saved.error());
  }

  // The models folder is made only by the first download. The main window is on top from its
  // first frame when the document says so.
  std::filesystem::path models_dir = *folder / "models";
  // Without a main window this step is skipped; if the window exists and always-on-top cannot be
  // applied, setup fails.
  if (app.has_window(kMainWindowLabel)) {
    if (auto on_top = app.set_always_on_top(kMainWindowLabel, opened.document.alwaysOnTop);
        !on_top) {
      return std::unexpected(std::move(on_top.error()));
    }
  }

  // The first view. The keys and the model table are read here, before any thread of ours
  // runs.
  std::shared_ptr<Clock> clock = inputs.services.clock ? inputs.services.clock : system_clock();
  std::array<bool, 2> credentials{};
  if (inputs.services.secrets) {
    credentials = speech::credential_presence(*inputs.services.secrets, "groq", "azure");
  }

  // Copied before the document is moved into the view, because widget placement still needs it.
  const std::optional<corvane::Position> saved_position = opened.document.widgetPosition;
  protocol::StateSnapshot view = first_view(std::move(opened.document), std::move(opened.status),
                                            platform::path_to_display_text(*folder), credentials,
                                            model_list(models_dir), clock->now_unix_ms());

  // The Bridge publishes a copy of the first view until the worker's first publication.
  auto [bridge, requests] =
      make_bridge(protocol::PublishedSnapshot::make(clone_state_snapshot(view)), clock);
  // The Bridge is attached before the tray exists, so tray events can already reach it through the
  // context.
  context->attach(app, bridge);

  // The widget window, hidden; without it the program runs on.
  platform::WindowConfig widget = std::move(inputs.widgetWindow);
  widget.visible = false;
  // A failed widget creation is ignored and placement is skipped. Monitors are listed only when a
  // saved position needs checking, and a failed set_position is discarded.
  if (app.create_window(widget)) {
    auto primary = app.primary_monitor();
    std::vector<platform::Monitor> monitors;
    if (saved_position) {
      if (auto listed = app.available_monitors()) {
        monitors = std::move(*listed);
      }
    }
    auto position =
        initial_widget_position(primary ? *primary : std::nullopt, monitors, saved_position);
    if (position) {
      (void)app.set_position(widget.label, *position);
    }
  }

  // The tray icon with its menu.
  platform::TrayConfig tray;
  tray.tooltip = kTrayTooltip;
  tray.items = tray_items();
  tray.icon_width = inputs.trayIconWidth;
  tray.icon_height = inputs.trayIconHeight;
  tray.icon_rgba = std::move(inputs.trayIconRgba);
  // The tray callback holds the context weakly, so it does not keep the context alive; events
  // arriving after the context is destroyed are dropped.
  std::weak_ptr<AppContext> weak = context;
  if (auto created = app.create_tray(tray,
                                     [weak](std::string_view id) {
                                       if (auto strong = weak.lock()) {
                                         on_tray_menu_event(strong, id);
                                       }
                                     });
      !created) {
    return std::unexpected(std::move(created.error()));
  }

  // The runtime worker takes the document, the store and the receiving end of the queue.
  auto worker = RuntimeWorker::start(RuntimeStart{
      .firstView = std::move(view),
      .bridge = bridge,
      .requests = std::move(requests),
      .store = opened.store,
      .modelsDir = std::move(models_dir),
      .app = &app,
      .services = std::move(inputs.services),
      .shortcuts = inputs.shortcuts,
  });
  // On a failed worker start the shell and Bridge stay attached to the context, but no worker is
  // kept.
  if (!worker) {
    return std::unexpected(std::move(worker.error()));
  }
  // Kept in the context so that close_runtime or the destructor can join it.
  context->keep_worker(std::move(*worker));
  return {};
}

}  // namespace sayloom::runtime
