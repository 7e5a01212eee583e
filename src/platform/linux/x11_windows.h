#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "platform/linux/x11_connection.h"

namespace sayloom::platform {

// The window, process and keyboard-state questions of the input-target engine, answered from
// the X server: the active window, window titles and processes, minimising, activation and the
// modifier keys. Works with and without a window manager (without one there is no
// _NET_ACTIVE_WINDOW and activation falls back to setting the input focus directly).
//
// Owned by the runtime worker thread, like the Automation that holds it.
class X11Windows {
 public:
  explicit X11Windows(std::unique_ptr<X11Connection> connection);

  std::optional<WindowId> active_window();
  bool exists(WindowId window);
  std::optional<ProcessId> process_id(WindowId window);
  std::string title(WindowId window);
  bool is_minimized(WindowId window);
  void restore(WindowId window);
  void activate(WindowId window);
  // The top-level client windows (managed windows, iconic ones included).
  std::vector<WindowId> client_windows();
  // Whether any key is down (XQueryKeymap).
  bool key_held();

  X11Connection& connection() { return *x_; }

 private:
  bool has_window_manager();
  // The client window (the one with WM_STATE) at or below a top-level window.
  XWindowId client_of(XWindowId window);
  std::optional<ProcessId> pid_from_xres(XWindowId window);

  std::unique_ptr<X11Connection> x_;
  int xres_event_base_ = 0;
  int xres_error_base_ = 0;
  bool has_xres_ = false;
};

}  // namespace sayloom::platform
