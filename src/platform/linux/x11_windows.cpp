/*
 * Answers the input-target engine's window questions from the X server over one X11Connection: the
 * active window, whether a window exists, its process and title, whether it is minimised,
 * restoring and activating it, listing client windows, and whether any key is down. When a window
 * manager is running, the EWMH root properties give the answers; without one, the code walks the
 * window tree from the input focus or the root and sets focus directly. Most requests on a window
 * that may already be gone sit between forget_errors and sync_and_take_error. client_of maps a
 * top-level or frame window to the descendant that carries WM_STATE.
 */
#include "platform/linux/x11_windows.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/keysym.h>

#include <array>
#include <cstring>

namespace sayloom::platform {
namespace {

// Lets a unique_ptr hand Xlib-allocated lists, such as XQueryTree's children, back to XFree on
// every return path; a null pointer is skipped, so a list that was never filled is not passed to
// XFree.
struct XFreeDeleter {
  void operator()(void* data) const {
    if (data != nullptr) {
      XFree(data);
    }
  }
};

}  // namespace

X11Windows::X11Windows(std::unique_ptr<X11Connection> connection) : x_(std::move(connection)) {
  x_->discard_events_on_sync(true);
  // Probed once here; pid_from_xres checks has_xres_ before every query.
  has_xres_ = XResQueryExtension(x_->display(), &xres_event_base_, &xres_error_base_) != 0;
}

bool X11Windows::has_window_manager() {
  auto check = x_->cardinals(x_->root(), x_->atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
  if (!check || check->empty() || (*check)[0] == 0) {
    return false;
  }
  // A window manager that died leaves the property behind; its check window then is gone.
  XWindowAttributes attributes;
  // A window manager that exits can leave _NET_SUPPORTING_WM_CHECK on the root, so the check
  // window is also queried; a zero status means it is gone and the EWMH paths are not used.
  bool alive = XGetWindowAttributes(x_->display(), (*check)[0], &attributes) != 0;
  x_->sync_and_take_error();
  return alive;
}

std::optional<WindowId> X11Windows::active_window() {
  if (has_window_manager()) {
    auto active = x_->cardinals(x_->root(), x_->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
    if (active && !active->empty()) {
      // A window manager that reports 0 has no active window, so the input-focus path below is not
      // tried; only a missing property falls through to it.
      if ((*active)[0] == 0) {
        return std::nullopt;
      }
      return (*active)[0];
    }
  }
  // No window manager: the window with the input focus, climbed up to its top-level window.
  Window focus = None;
  int revert = 0;
  XGetInputFocus(x_->display(), &focus, &revert);
  // None, PointerRoot and the root itself name no particular window, so there is nothing to climb
  // from.
  if (focus == None || focus == PointerRoot || focus == x_->root()) {
    return std::nullopt;
  }
  Window current = focus;
  // Climbs parents until the parent is the root, which makes `current` a top-level window; the
  // 64-level cap bounds the walk, and running past it gives nullopt.
  for (int depth = 0; depth < 64; ++depth) {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x_->display(), current, &root, &parent, &children, &count) == 0) {
      x_->sync_and_take_error();
      return std::nullopt;
    }
    // The children are not needed, but the list must still be freed on each pass.
    std::unique_ptr<Window, XFreeDeleter> owned(children);
    if (parent == root || parent == None) {
      return client_of(current);
    }
    current = parent;
  }
  return std::nullopt;
}

Window X11Windows::client_of(Window window) {
  Atom wm_state = x_->atom("WM_STATE");
  // Breadth-first below the top-level window, for a reparenting window manager's frame.
  std::vector<Window> queue{window};
  // The queue grows as children are appended, and at most 256 windows are visited. When none
  // carries WM_STATE, the top-level window itself is returned.
  for (std::size_t i = 0; i < queue.size() && i < 256; ++i) {
    if (x_->cardinals(queue[i], wm_state, wm_state)) {
      return queue[i];
    }
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x_->display(), queue[i], &root, &parent, &children, &count) != 0) {
      std::unique_ptr<Window, XFreeDeleter> owned(children);
      queue.insert(queue.end(), children, children + count);
    }
  }
  x_->sync_and_take_error();
  return window;
}

bool X11Windows::exists(WindowId window) {
  x_->forget_errors();
  XWindowAttributes attributes;
  Status status = XGetWindowAttributes(x_->display(), static_cast<Window>(window), &attributes);
  // A window counts as existing only when the request raised no error and returned a nonzero
  // status.
  return x_->sync_and_take_error() == 0 && status != 0;
}

std::optional<ProcessId> X11Windows::pid_from_xres(Window window) {
  if (!has_xres_) {
    return std::nullopt;
  }
  // Asks only for the PID of the client that created the window.
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  x_->forget_errors();
  Status status = XResQueryClientIds(x_->display(), 1, &spec, &count, &values);
  x_->sync_and_take_error();
  if (status != Success || values == nullptr) {
    return std::nullopt;
  }
  std::optional<ProcessId> pid;
  // When several PID entries come back, the last positive one wins; zero and negative values are
  // ignored.
  for (long i = 0; i < count; ++i) {
    if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) {
      pid_t value = XResGetClientPid(&values[i]);
      if (value > 0) {
        pid = static_cast<ProcessId>(value);
      }
    }
  }
  XResClientIdsDestroy(count, values);
  return pid;
}

std::optional<ProcessId> X11Windows::process_id(WindowId window) {
  // The server knows which local process opened the connection that created the window; that
  // answer cannot be forged by the window's owner, unlike _NET_WM_PID, which is only the
  // fallback for a server without the X-Resource extension.
  if (auto pid = pid_from_xres(static_cast<Window>(window))) {
    return pid;
  }
  x_->forget_errors();
  auto pid = x_->cardinals(static_cast<Window>(window), x_->atom("_NET_WM_PID"), XA_CARDINAL);
  x_->sync_and_take_error();
  // A PID of 0 is treated the same as a missing property.
  if (!pid || pid->empty() || (*pid)[0] == 0) {
    return std::nullopt;
  }
  return static_cast<ProcessId>((*pid)[0]);
}

std::string X11Windows::title(WindowId window) {
  x_->forget_errors();
  auto title = x_->window_title(static_cast<Window>(window));
  x_->sync_and_take_error();
  return title.value_or(std::string());
}

bool X11Windows::is_minimized(WindowId window) {
  x_->forget_errors();
  Atom wm_state = x_->atom("WM_STATE");
  auto state = x_->cardinals(static_cast<Window>(window), wm_state, wm_state);
  // Either sign of minimising is enough: WM_STATE's first value equal to IconicState, or
  // _NET_WM_STATE holding _NET_WM_STATE_HIDDEN.
  bool iconic = state && !state->empty() && (*state)[0] == IconicState;
  auto net_state = x_->cardinals(static_cast<Window>(window), x_->atom("_NET_WM_STATE"), XA_ATOM);
  if (net_state) {
    for (unsigned long atom : *net_state) {
      if (atom == x_->atom("_NET_WM_STATE_HIDDEN")) {
        iconic = true;
      }
    }
  }
  x_->sync_and_take_error();
  return iconic;
}

void X11Windows::restore(WindowId window) {
  // Mapping an iconic window asks the window manager to bring it back to the normal state.
  x_->forget_errors();
  XMapWindow(x_->display(), static_cast<Window>(window));
  x_->sync_and_take_error();
}

void X11Windows::activate(WindowId window) {
  x_->forget_errors();
  if (has_window_manager()) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = x_->atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    // Source indication 2 (a pager or similar tool acting for the user): window managers
    // apply no focus-stealing prevention to it.
    event.xclient.data.l[0] = 2;
    // CurrentTime instead of a real event timestamp; l[2] = 0 names no currently active window of
    // the requester.
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    // A client message to the root with both substructure masks is how the window manager receives
    // it; the event is not delivered to the target window.
    XSendEvent(x_->display(), x_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
  } else {
    // Without a window manager, the window is raised and focused directly; RevertToParent passes
    // the focus to the parent if the window is later unmapped.
    XRaiseWindow(x_->display(), static_cast<Window>(window));
    XSetInputFocus(x_->display(), static_cast<Window>(window), RevertToParent, CurrentTime);
  }
  x_->sync_and_take_error();
}

std::vector<WindowId> X11Windows::client_windows() {
  x_->forget_errors();
  std::vector<WindowId> windows;
  if (has_window_manager()) {
    // _NET_CLIENT_LIST includes iconic windows. The fallback below lists only viewable,
    // non-override-redirect children of the root, each mapped to its client by client_of.
    if (auto list = x_->cardinals(x_->root(), x_->atom("_NET_CLIENT_LIST"), XA_WINDOW)) {
      windows.assign(list->begin(), list->end());
      x_->sync_and_take_error();
      return windows;
    }
  }
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(x_->display(), x_->root(), &root, &parent, &children, &count) != 0) {
    std::unique_ptr<Window, XFreeDeleter> owned(children);
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(x_->display(), children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable && !attributes.override_redirect) {
        windows.push_back(client_of(children[i]));
      }
    }
  }
  x_->sync_and_take_error();
  return windows;
}

bool X11Windows::key_held() {
  char keys[32] = {};
  // Fills 32 bytes, one bit per keycode (256 in all). Any set bit, including a modifier's, counts
  // as a held key.
  XQueryKeymap(x_->display(), keys);
  for (char byte : keys) {
    if (byte != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace sayloom::platform
