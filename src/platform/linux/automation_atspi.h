#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/automation.h"

namespace sayloom::platform {

class X11Windows;
struct AtspiBus;

// Automation on AT-SPI 2 (the accessibility tree of the programs on the desktop) and X11 (the
// windows, their processes and the keyboard state), with its own X connection.
//
// Linux mapping of the automation vocabulary:
// - the focused element: the active X window, its process, that process's AT-SPI application,
//   its active frame and the element in that frame with the FOCUSED state;
// - control types: AT-SPI roles mapped onto the UI Automation numbers (a text role with the
//   MULTI_LINE state is a Document, without it an Edit);
// - the class name: the toolkit's name ("gtk", "Qt", ...), as the application object gives it;
// - the editable-value interface: the EditableText interface or the EDITABLE state, read-only
//   when the EDITABLE state is missing;
// - the window id of a top-level window element: the one X client window of the element's
//   process whose title is the element's name (X window ids are reused, so the id alone proves
//   nothing);
// - element identity: the application's bus name and the object path.
//
// It speaks AT-SPI's D-Bus interfaces itself, through libdbus connections that it opened and
// owns (one to the accessibility bus, one to each program that offers its own), and does not use
// libatspi. libatspi attaches its connections to the process's default main context, which in
// this program is the GTK main loop's on the UI thread (where GTK's accessibility bridge also
// runs libatspi for our own windows): the UI thread would then take the answers this object
// waits for, and libatspi's caches would be updated on two threads. Here a call is written and
// its reply read on the calling thread, with no main loop at all; each call waits at most its own
// time-out and what is left of the operation's limit (push_call_limit), so a program whose
// accessibility stops answering, or answers each call just in time, costs the operation its limit
// at most, and the next call to it works once it answers again.
//
// Any program on the desktop can join the accessibility bus and answer anything, so nothing it
// answers is taken at its word: a program's own bus is used only when it is one Unix socket
// served by that program, names and paths are checked before they are called, a reply's type is
// compared with the type asked for before any of it is read, no connection takes a message
// larger than a list of references needs, lists are cut short, and whatever comes in unasked is
// dropped; a program that answered with the wrong type or too slowly is not called again within
// the same operation. The connections, routes and typed reading are AtspiBus's (atspi_bus.h). What
// a decision rests on (an element's role, states and interfaces) is read afresh by each operation.
// A program that left the bus is forgotten, its connection closed, at the next listing of the
// applications; a lost bus is found again.
//
// Owned by the runtime worker thread.
class AutomationAtspi final : public Automation {
 public:
  AutomationAtspi();
  ~AutomationAtspi() override;

  std::expected<void, AutomationInitError> initialize() override;
  void push_call_limit(std::chrono::milliseconds limit) override;
  void pop_call_limit() override;

  AutomationResult<ElementPtr> focused_element() override;
  AutomationResult<bool> same_element(const Element& a, const Element& b) override;
  AutomationResult<ProcessId> process_id(const Element& element) override;
  AutomationResult<std::int32_t> control_type(const Element& element) override;
  AutomationResult<std::string> name(const Element& element) override;
  AutomationResult<std::string> automation_id(const Element& element) override;
  AutomationResult<std::string> class_name(const Element& element) override;
  AutomationResult<bool> is_password(const Element& element) override;
  AutomationResult<bool> is_enabled(const Element& element) override;
  AutomationResult<bool> is_keyboard_focusable(const Element& element) override;
  AutomationResult<std::optional<bool>> value_read_only(const Element& element) override;
  AutomationResult<Rect> bounding_rect(const Element& element) override;
  AutomationResult<void> set_focus(const Element& element) override;
  AutomationResult<std::string> text(const Element& element) override;
  AutomationResult<std::optional<Caret>> caret(const Element& element) override;
  AutomationResult<void> place_caret(const Element& element, std::int32_t offset) override;

  AutomationResult<std::vector<ElementPtr>> top_level_windows() override;
  AutomationResult<ElementPtr> first_child(const Element& element) override;
  AutomationResult<ElementPtr> next_sibling(const Element& element) override;
  AutomationResult<WindowId> native_window(const Element& window) override;

  std::optional<WindowId> foreground_window() override;
  bool window_exists(WindowId window) override;
  std::optional<ProcessId> window_process_id(WindowId window) override;
  std::string window_title(WindowId window) override;
  bool is_minimized(WindowId window) override;
  void restore_window(WindowId window) override;
  void activate_window(WindowId window) override;

  ProcessId current_process_id() override;
  std::expected<std::string, ProcessPathError> process_image_path(ProcessId process) override;
  bool key_held() override;

 private:
  bool connected() const { return windows_ != nullptr; }

  std::unique_ptr<AtspiBus> bus_;
  std::unique_ptr<X11Windows> windows_;
};

// The UI Automation control type for an AT-SPI role (an AtspiRole value).
std::int32_t control_type_for_role(int role, bool multi_line);

// The executable path of a process as /proc/PID/exe names it.
std::expected<std::string, ProcessPathError> linux_process_image_path(ProcessId process);

}  // namespace sayloom::platform
