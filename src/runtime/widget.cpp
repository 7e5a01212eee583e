/*
 * Sizes, places, shows and hides the widget window and runs the widget's commands against a
 * RuntimeState and its window shell. Placement is plain arithmetic: truncate_to_i32 and far_edge
 * turn logical sizes and margins into physical pixels against a monitor's work area, and
 * update_widget_window applies the result, saving the expanded position before it collapses.
 * Several handlers refuse while a session is running. The handlers switch between the widget and
 * the main window, pick the target slot, and start or stop a recording that carries an
 * AutoDelivery for the chosen slot or focused field.
 */
#include "runtime/widget.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "corvane/result.h"
#include "corvane/validation.h"
#include "runtime/documents.h"
#include "runtime/handle_command.h"
#include "runtime/targets.h"

namespace sayloom::runtime {

using corvane::refuse;

namespace {

// Returned when the runtime has no targets service, so a slot-0 recording cannot make a table for
// the focused field.
constexpr std::string_view kUiAutomationInitFailed = "UI Automation 초기화 실패";

// Clamps in 64 bits before narrowing, so a sum of 32-bit coordinates that passes an int32 limit
// becomes that limit instead of wrapping.
std::int32_t saturate_to_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The coordinate that puts an extent of `logical` units, plus a margin, against the far edge
// of a work-area span starting at `origin` and `length` pixels long.
std::int32_t far_edge(std::int32_t origin, std::uint32_t length, double logical, double margin,
                      double scale) {
  // room is how far the extent can start from origin; a work area narrower than the extent gives
  // 0, never a negative. Example: length 1920, logical 300, scale 1.5 gives room 1920 - 450 =
  // 1470, and with margin 12 the result is origin + 1470 - 18. With length 250 at scale 1, room is
  // 0 and the result is origin - 12.
  const std::int64_t room =
      std::max<std::int64_t>(std::int64_t{length} - truncate_to_i32(logical * scale), 0);
  // Summed in int64, so an origin near INT32_MAX plus a large room saturates to INT32_MAX instead
  // of overflowing.
  return saturate_to_i32(std::int64_t{origin} + room - truncate_to_i32(margin * scale));
}

// Unminimizing comes first so a minimized main window comes back as well, and focus is asked for
// last, once the window is showing.
void show_main_window(platform::WebShell& app) {
  // Showing and focusing are best effort: the user can always reach the window from the tray.
  (void)app.unminimize(kMainWindowLabel);
  (void)app.show(kMainWindowLabel);
  (void)app.set_focus(kMainWindowLabel);
}

}  // namespace

// NaN is tested first because every comparison with NaN is false, and casting it to an integer is
// undefined. The limits are compared as doubles, so 2147483647.5 and infinity reach INT32_MAX; in
// range, the cast truncates toward zero, so -1.9 gives -1.
std::int32_t truncate_to_i32(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

// Sizes stay logical while positions are physical, and each axis is placed on its own by far_edge.
// Example on a 1920 x 1040 work area at scale 1.5: expanded is 570 x 270 physical and lands at
// (1350, 770); collapsed is 450 x 54 with an 18 px margin and lands at (1452, 968).
WidgetPlacement widget_placement(bool collapsed, const platform::PhysicalRect& work_area,
                                 double scale, std::optional<corvane::Position> saved) {
  const platform::PhysicalPosition origin = work_area.position;
  const platform::PhysicalSize extent = work_area.size;
  if (collapsed) {
    const platform::LogicalSize size = kWidgetCollapsedSize;
    return {size,
            {far_edge(origin.x, extent.width, size.width, kWidgetCollapsedMargin, scale),
             far_edge(origin.y, extent.height, size.height, kWidgetCollapsedMargin, scale)}};
  }
  const platform::LogicalSize size = kWidgetExpandedSize;
  // The saved position is used as it stands, in physical pixels, with no clamping to this work
  // area or scale.
  if (saved) {
    return {size, {saved->x, saved->y}};
  }
  return {size,
          {far_edge(origin.x, extent.width, size.width, 0, scale),
           far_edge(origin.y, extent.height, size.height, 0, scale)}};
}

void show_widget_window(bool widget_mode, platform::WebShell* app, bool force) {
  if (app == nullptr || !app->has_window(kWidgetWindowLabel)) {
    return;
  }
  if (force || widget_mode) {
    (void)app->show(kWidgetWindowLabel);
  } else {
    (void)app->hide(kWidgetWindowLabel);
  }
}

// Returns early when already in the requested state, before even checking for the shell, so a
// repeated collapse touches neither the window nor the saved file.
CommandResult update_widget_window(RuntimeState& state, bool collapsed) {
  if (collapsed == state.view.widgetCollapsed) {
    return {};
  }
  platform::WebShell* app = state.app;
  if (app == nullptr || !app->has_window(kWidgetWindowLabel)) {
    return refuse(kWidgetMissingMessage);
  }
  // Every read (position, size, monitor) comes before any change, so a failing read returns with
  // the window and state untouched; the old position and size are also what a refused move
  // restores.
  auto old_position = app->outer_position(kWidgetWindowLabel);
  if (!old_position) {
    return std::unexpected(std::move(old_position.error()));
  }
  auto old_size = app->inner_size(kWidgetWindowLabel);
  if (!old_size) {
    return std::unexpected(std::move(old_size.error()));
  }
  auto monitor = app->current_monitor(kWidgetWindowLabel);
  if (!monitor) {
    return std::unexpected(std::move(monitor.error()));
  }
  // current_monitor can succeed with no monitor; the primary monitor is then used, and only when
  // that is also absent is the request refused.
  if (!*monitor) {
    monitor = app->primary_monitor();
    if (!monitor) {
      return std::unexpected(std::move(monitor.error()));
    }
    if (!*monitor) {
      return refuse(kNoMonitorMessage);
    }
  }
  const platform::Monitor& screen = **monitor;

  if (collapsed) {
    // The expanded position is what expanding returns to, so it is kept before the move.
    state.view.document.widgetPosition = corvane::Position{old_position->x, old_position->y};
    // A failed save returns before any resize, so the window stays expanded, although the position
    // is already in the document.
    if (auto saved = save_and_publish(state); !saved) {
      return saved;
    }
  }
  // On expanding, this reads the position saved by an earlier collapse or by
  // handle_save_widget_position.
  const WidgetPlacement target = widget_placement(collapsed, screen.work_area, screen.scale_factor,
                                                  state.view.document.widgetPosition);
  // The new size is given in logical units (the tests show 300 x 36 becoming 450 x 54 at scale
  // 1.5), while the rollback below restores the physical size that was read.
  if (auto resized = app->set_size(
          kWidgetWindowLabel, platform::WindowSize::logical(target.size.width, target.size.height));
      !resized) {
    return resized;
  }
  if (auto moved = app->set_position(kWidgetWindowLabel, target.position); !moved) {
    // Half a change would leave a collapsed-size window where the expanded one was, or the
    // reverse: put both back as they were.
    (void)app->set_size(kWidgetWindowLabel,
                        platform::WindowSize::physical(old_size->width, old_size->height));
    (void)app->set_position(kWidgetWindowLabel, *old_position);
    return moved;
  }
  // Set only after both calls succeed, so any failure leaves widgetCollapsed matching the window
  // as it was put back.
  state.view.widgetCollapsed = collapsed;
  return {};
}

// Enabling ends a running microphone test even when the busy check below then refuses; disabling
// leaves the test alone.
CommandResult handle_widget(RuntimeState& state, protocol::Widget request) {
  if (request.enabled && state.micTestState) {
    state.micTestState->reset();
  }
  if (state.session) {
    return refuse(kWidgetModeBusyMessage);
  }
  // The widget is expanded before every mode change, so leaving widget mode never leaves a
  // collapsed bar behind; when it is already expanded this step does nothing.
  if (auto expanded = update_widget_window(state, false); !expanded) {
    return expanded;
  }
  state.view.widget = request.enabled;
  state.view.widgetStatus = kWidgetIdleStatus;
  // force equals enabled, so the widget is shown on entering and hidden on leaving.
  show_widget_window(request.enabled, state.app, request.enabled);
  if (state.app != nullptr && state.app->has_window(kMainWindowLabel)) {
    if (request.enabled) {
      (void)state.app->hide(kMainWindowLabel);
    } else {
      (void)state.app->show(kMainWindowLabel);
      (void)state.app->set_focus(kMainWindowLabel);
    }
  }
  return {};
}

CommandResult handle_widget_collapse(RuntimeState& state, protocol::WidgetCollapse request) {
  return update_widget_window(state, request.collapsed);
}

// Only the expanded position is kept: while collapsed the window sits at the computed corner, so
// the request succeeds without reading or saving. A missing shell or window also succeeds without
// doing anything.
CommandResult handle_save_widget_position(RuntimeState& state) {
  platform::WebShell* app = state.app;
  if (state.view.widgetCollapsed || app == nullptr || !app->has_window(kWidgetWindowLabel)) {
    return {};
  }
  auto position = app->outer_position(kWidgetWindowLabel);
  if (!position) {
    return std::unexpected(std::move(position.error()));
  }
  state.view.document.widgetPosition = corvane::Position{position->x, position->y};
  return save_and_publish(state);
}

// Slot 0 means the focused field and needs no check; other slots must pass validate_slot_number
// and have a locator. A refusal leaves slot, target and status unchanged, and nothing is saved to
// disk.
CommandResult handle_widget_target(RuntimeState& state, protocol::WidgetTarget request) {
  if (state.session) {
    return refuse(kWidgetTargetBusyMessage);
  }
  if (request.slot != 0) {
    auto index = corvane::validate_slot_number(request.slot);
    if (!index) {
      return std::unexpected(std::move(index.error()));
    }
    if (!state.view.document.slots.at(*index).locator) {
      return refuse(kWidgetSlotUnboundMessage);
    }
  }
  state.view.widgetSlot = request.slot;
  // The target's name is filled in only when a recording starts, so a new choice clears it.
  state.view.widgetTarget.clear();
  state.view.widgetStatus = kWidgetIdleStatus;
  return {};
}

CommandResult handle_widget_record(RuntimeState& state, std::uint64_t generation) {
  // The same request starts and stops, so one button and one shortcut serve both.
  if (state.activeCapture) {
    return handle_command(state, protocol::Stop{}, generation);
  }
  // These refusals come before any target work, so a refused press neither checks a slot nor makes
  // a UI Automation table.
  if (state.session) {
    return refuse(kWidgetTranscribingMessage);
  }
  if (state.view.document.delivery) {
    return refuse(kWidgetDeliveryPendingMessage);
  }
  if (has_draft(state.view, "current")) {
    return refuse(kWidgetDraftMessage);
  }
  const std::uint8_t slot = state.view.widgetSlot;
  std::uint64_t binding_revision = 0;
  if (slot == 0) {
    // The field focused now gets a table of its own, so the slots' bindings stay untouched.
    if (!state.services.targets) {
      return refuse(kUiAutomationInitFailed);
    }
    // The fresh table replaces currentFieldEngine only after registration succeeds, so a failed
    // registration keeps the earlier table.
    auto fresh = state.services.targets->init_ui_automation();
    if (!fresh) {
      return std::unexpected(std::move(fresh.error()));
    }
    // Registers the focused field at index 0 of the fresh table, passing the bridge's generation
    // and this request's generation.
    auto label = (*fresh)->register_focused_target(0, *state.bridge.generation, generation);
    if (!label) {
      return std::unexpected(std::move(label.error()));
    }
    state.view.widgetTarget = std::move(*label);
    state.currentFieldEngine = std::move(*fresh);
  } else {
    // The slot is checked before recording starts, so a slot whose field cannot be found ends the
    // request before the microphone opens.
    if (auto checked = handle_check_target(state, protocol::CheckTarget{slot}, generation);
        !checked) {
      return checked;
    }
    const corvane::Slot& bound = state.view.document.slots.at(slot - 1u);
    state.view.widgetTarget = bound.name;
    // Slot 0 keeps a binding revision of 0; a slot's revision goes into the AutoDelivery below
    // together with the generation.
    binding_revision = bound.bindingRevision;
  }
  if (auto recording = handle_command(state, protocol::Record{.prepared = false}, generation);
      !recording) {
    return recording;
  }
  // The delivery plan is attached only when Record left a session behind.
  if (state.session) {
    state.session->autoDelivery = AutoDelivery{
        .slot = slot,
        .bindingRevision = binding_revision,
        .generation = generation,
    };
  }
  state.view.widgetStatus = kWidgetRecordingStatus;
  return {};
}

// Unlike handle_widget, this does not check for a session and leaves the widget's status, slot and
// target as they were.
CommandResult handle_show(RuntimeState& state) {
  if (auto expanded = update_widget_window(state, false); !expanded) {
    return expanded;
  }
  state.view.widget = false;
  show_widget_window(false, state.app, false);
  if (state.app != nullptr && state.app->has_window(kMainWindowLabel)) {
    show_main_window(*state.app);
  }
  return {};
}

}  // namespace sayloom::runtime
