#pragma once

#include <cstdint>
#include <map>
#include <memory>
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
// waits for, and libatspi's caches would be updated on two threads. A blocking libdbus call
// needs no main loop at all and reads its reply on the calling thread, and each one here carries
// its own time-out, so a program whose accessibility stops answering costs one time-out per call
// and the next call to it works once it answers again.
//
// Owned by the runtime worker thread.
class AutomationAtspi final : public Automation {
 public:
  AutomationAtspi();
  ~AutomationAtspi() override;

  std::expected<void, AutomationInitError> initialize() override;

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
  // The process of an application on the accessibility bus, by its unique bus name.
  AutomationResult<ProcessId> application_process(const std::string& bus_name);

  std::unique_ptr<AtspiBus> bus_;
  std::unique_ptr<X11Windows> windows_;
  // Unique bus names are never reused, so a name's process id never changes, nor does the
  // toolkit its application was written with.
  std::map<std::string, ProcessId> bus_pids_;
  std::map<std::string, std::string> bus_toolkits_;
};

// The UI Automation control type for an AT-SPI role (an AtspiRole value).
std::int32_t control_type_for_role(int role, bool multi_line);

// The executable path of a process as /proc/PID/exe names it.
std::expected<std::string, ProcessPathError> linux_process_image_path(ProcessId process);

}  // namespace sayloom::platform
