/*
 * Test helpers that act on the X server from outside the program under test, each over its own
 * X11Connection. They read the clipboard as another client would, take clipboard ownership away,
 * ask the window manager to iconify a window, and hold a key down through the XTest extension for
 * the lifetime of a HeldKey.
 */
#include "platform/linux/x11_test_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <thread>

namespace sayloom::platform::x11_test {

// Asks the clipboard owner to convert the selection into a property on a hidden 1x1 window, then
// polls until SelectionNotify arrives or the timeout passes.
std::optional<std::string> read_clipboard(const std::string& target,
                                          std::chrono::milliseconds timeout) {
  auto x = X11Connection::open();
  if (x == nullptr) {
    return std::nullopt;
  }
  Display* display = x->display();
  Window window = XCreateSimpleWindow(display, x->root(), 0, 0, 1, 1, 0, 0, 0);
  Atom property = x->atom("SAYLOOM_TEST_PASTE");
  Atom target_atom = x->atom(target.c_str());
  XConvertSelection(display, x->atom("CLIPBOARD"), target_atom, property, window, CurrentTime);
  XFlush(display);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    XEvent event;
    // The check does not block; the 10 ms poll on the connection's socket below waits for input
    // between checks.
    if (XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) {
      // A property of None means the conversion was refused.
      if (event.xselection.property == None) {
        return std::nullopt;
      }
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      // Passing True deletes the property once it is read, as the requestor is expected to do.
      XGetWindowProperty(display, window, property, 0, 1 << 24, True, AnyPropertyType, &type,
                         &format, &count, &after, &data);
      std::string value;
      if (data != nullptr) {
        // A TARGETS reply is a list of atoms, given back as their names joined by newlines; other
        // 32-bit or 16-bit data gives an empty string.
        if (format == 32 && type == XA_ATOM) {
          const auto* atoms = reinterpret_cast<const Atom*>(data);
          for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(display, atoms[i]);
            if (!value.empty()) {
              value += "\n";
            }
            value += name != nullptr ? name : "";
            XFree(name);
          }
        } else if (format == 8) {
          value.assign(reinterpret_cast<const char*>(data), count);
        }
        XFree(data);
      }
      return value;
    }
    pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
    poll(&descriptor, 1, 10);
  }
  return std::nullopt;
}

void take_clipboard() {
  // Being static keeps the connection, its window and the ownership alive after return;
  // reassigning closes any earlier connection, whose window and ownership go with it.
  static std::unique_ptr<X11Connection> owner;  // keeps the selection until the test ends
  owner = X11Connection::open();
  if (owner == nullptr) {
    return;
  }
  Window window = XCreateSimpleWindow(owner->display(), owner->root(), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(owner->display(), owner->atom("CLIPBOARD"), window, CurrentTime);
  XSync(owner->display(), False);
}

void minimize(unsigned long window) {
  auto x = X11Connection::open();
  if (x == nullptr) {
    return;
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  // WM_CHANGE_STATE with IconicState asks the window manager to iconify; it is sent to the root
  // with the substructure masks so that the window manager receives it.
  event.xclient.message_type = x->atom("WM_CHANGE_STATE");
  event.xclient.format = 32;
  event.xclient.data.l[0] = IconicState;
  XSendEvent(x->display(), x->root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XSync(x->display(), False);
}

// The key is pressed here and released in the destructor; if the display cannot be opened, both do
// nothing.
HeldKey::HeldKey(const char* keysym_name) : x_(X11Connection::open()) {
  if (x_ == nullptr) {
    return;
  }
  keycode_ = XKeysymToKeycode(x_->display(), XStringToKeysym(keysym_name));
  XTestFakeKeyEvent(x_->display(), keycode_, True, CurrentTime);
  XSync(x_->display(), False);
}

HeldKey::~HeldKey() {
  if (x_ == nullptr) {
    return;
  }
  XTestFakeKeyEvent(x_->display(), keycode_, False, CurrentTime);
  XSync(x_->display(), False);
}

}  // namespace sayloom::platform::x11_test
