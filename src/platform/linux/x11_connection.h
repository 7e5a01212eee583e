#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Xlib's own header defines macros (Status, None, Bool, True) that clash with ordinary C++
// names, so it stays out of our headers: the types are declared here as Xlib declares them.
struct _XDisplay;
union _XEvent;

namespace sayloom::platform {

using XDisplay = ::_XDisplay;
using XWindowId = unsigned long;  // Window
using XAtom = unsigned long;      // Atom
using XTime = unsigned long;      // Time

// One private connection to the X server, with the error handling every backend needs: Xlib's
// default error handler ends the process, and a window of another program can vanish between
// two of our requests (a stale window id gives BadWindow). Errors on our connections are
// recorded here instead; errors on connections that are not ours (the toolkit's) go on to the
// handler that was installed before ours.
//
// Owned by one thread at a time (the thread that uses the backend holding it).
class X11Connection {
 public:
  // Opens the display named by DISPLAY; none when it cannot be opened.
  static std::unique_ptr<X11Connection> open();
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  XDisplay* display() const { return display_; }
  XWindowId root() const;
  XAtom atom(const char* name);

  // Runs the request queue to the end and answers whether any request since the last call
  // failed (the error code, 0 when none), clearing the record.
  int sync_and_take_error();
  // For a connection that never reads events: each sync then also drops the events that
  // arrived (every client gets MappingNotify, for instance), which Xlib would otherwise keep
  // queued for the life of the connection.
  void discard_events_on_sync(bool discard) { discard_events_ = discard; }
  // Drops the record of earlier errors without a round trip.
  void forget_errors();

  // Property readers; none when the property is missing, of another type or the window is gone.
  std::optional<std::vector<unsigned long>> cardinals(XWindowId window, XAtom property, XAtom type);
  // An 8-bit property of the given type, its bytes as they are.
  std::optional<std::string> text_property(XWindowId window, XAtom property, XAtom type);
  std::optional<std::string> utf8_property(XWindowId window, XAtom property);
  // The window's title: _NET_WM_NAME, else WM_NAME in the locale's encoding. Invalid UTF-8 is
  // replaced with U+FFFD.
  std::optional<std::string> window_title(XWindowId window);

 private:
  explicit X11Connection(XDisplay* display);
  XDisplay* display_;
  bool discard_events_ = false;
  std::unordered_map<std::string, XAtom> atoms_;
};

// Replaces every invalid UTF-8 sequence of `bytes` with U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

}  // namespace sayloom::platform
