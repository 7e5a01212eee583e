/*
 * Takes system-wide keyboard shortcuts on an X11 display through GDK. create checks for an X11
 * display, turns on detectable auto-repeat, finds which modifier bits Alt, Super and Num Lock use,
 * and installs a filter on the root window. register_key turns a key's USB HID usage into a keysym
 * and keycode, grabs it on the root window under four lock combinations and records the Grab in
 * grabs_ by key id. The filter matches incoming key events against grabs_ and reports presses and
 * releases to handler_. The public methods do their work in lambdas passed to ui_->call; the
 * destructor removes the filter before releasing every grab.
 */
#include "platform/linux/global_shortcuts_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <array>

namespace sayloom::platform {
namespace {

Display* x_display() {
  return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

// The X key symbol of a key given by its USB HID usage; 0 when it has none.
KeySym keysym_for(uint16_t usage) {
  // X keysyms run in order for a–z, the digits, F1–F12, F13 on and the keypad digits, so each
  // range is an offset: usage 0x06 gives XK_a + 2, which is XK_c. HID puts 0 after 9, hence its
  // own cases. Unlisted usages return 0, which register_key reports as a key not on this keyboard.
  if (usage >= 0x04 && usage <= 0x1D)
    return XK_a + (usage - 0x04);
  if (usage >= 0x1E && usage <= 0x26)
    return XK_1 + (usage - 0x1E);
  if (usage == 0x27)
    return XK_0;
  if (usage >= 0x3A && usage <= 0x45)
    return XK_F1 + (usage - 0x3A);
  if (usage >= 0x68 && usage <= 0x73)
    return XK_F13 + (usage - 0x68);
  if (usage >= 0x59 && usage <= 0x61)
    return XK_KP_1 + (usage - 0x59);
  switch (usage) {
    case 0x62:
      return XK_KP_0;
    case 0x28:
      return XK_Return;
    case 0x29:
      return XK_Escape;
    case 0x2A:
      return XK_BackSpace;
    case 0x2B:
      return XK_Tab;
    case 0x2C:
      return XK_space;
    case 0x2D:
      return XK_minus;
    case 0x2E:
      return XK_equal;
    case 0x2F:
      return XK_bracketleft;
    case 0x30:
      return XK_bracketright;
    case 0x31:
      return XK_backslash;
    case 0x33:
      return XK_semicolon;
    case 0x34:
      return XK_apostrophe;
    case 0x35:
      return XK_grave;
    case 0x36:
      return XK_comma;
    case 0x37:
      return XK_period;
    case 0x38:
      return XK_slash;
    case 0x46:
      return XK_Print;
    case 0x47:
      return XK_Scroll_Lock;
    case 0x48:
      return XK_Pause;
    case 0x49:
      return XK_Insert;
    case 0x4A:
      return XK_Home;
    case 0x4B:
      return XK_Page_Up;
    case 0x4C:
      return XK_Delete;
    case 0x4D:
      return XK_End;
    case 0x4E:
      return XK_Page_Down;
    case 0x4F:
      return XK_Right;
    case 0x50:
      return XK_Left;
    case 0x51:
      return XK_Down;
    case 0x52:
      return XK_Up;
    case 0x54:
      return XK_KP_Divide;
    case 0x55:
      return XK_KP_Multiply;
    case 0x56:
      return XK_KP_Subtract;
    case 0x57:
      return XK_KP_Add;
    case 0x58:
      return XK_KP_Enter;
    case 0x63:
      return XK_KP_Decimal;
    case 0x65:
      return XK_Menu;
    case 0x67:
      return XK_KP_Equal;
    default:
      return 0;
  }
}

// XkbKeysymToModifiers gives the modifier bits the current keymap binds to the keysym; when it
// binds none, the given fallback bit is used.
unsigned modifier_mask_of(Display* display, KeySym keysym, unsigned fallback) {
  unsigned mask = XkbKeysymToModifiers(display, keysym);
  return mask != 0 ? mask : fallback;
}

}  // namespace

struct GlobalShortcutsX11::Callbacks {
  // Called by GDK for each X event on the root window; GDK_FILTER_REMOVE keeps an event that
  // belongs to a grab from going further.
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<GlobalShortcutsX11*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) {
      return GDK_FILTER_CONTINUE;
    }
    const unsigned keycode = event->xkey.keycode;
    // Only Shift, Control and the Alt and Super bits found by create are compared, so Caps Lock
    // and Num Lock never block a match: Ctrl+F5 with Num Lock on masks to ControlMask alone.
    const unsigned relevant = ShiftMask | ControlMask | self->alt_mask_ | self->super_mask_;
    const unsigned state = event->xkey.state & relevant;
    for (auto& [id, grab] : self->grabs_) {
      // Several grabs may share a keycode with different modifiers, so a non-matching grab lets
      // the search go on.
      if (grab.keycode != keycode) {
        continue;
      }
      if (event->type == KeyPress && grab.modifiers == state) {
        // A key held down repeats its press without releases in between (detectable
        // auto-repeat): only the first press counts.
        if (!grab.pressed) {
          grab.pressed = true;
          if (self->handler_) {
            self->handler_(id, KeyState::Pressed);
          }
        }
        // Repeated presses are swallowed too, even though only the first reaches the handler.
        return GDK_FILTER_REMOVE;
      }
      // The release counts whatever modifiers are still held: they may be let go first.
      if (event->type == KeyRelease && grab.pressed) {
        grab.pressed = false;
        if (self->handler_) {
          self->handler_(id, KeyState::Released);
        }
        return GDK_FILTER_REMOVE;
      }
    }
    return GDK_FILTER_CONTINUE;
  }
};

std::expected<std::unique_ptr<GlobalShortcutsX11>, std::string> GlobalShortcutsX11::create(
    std::shared_ptr<UiThread> ui) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    return std::unexpected(std::string("global shortcuts need an X11 display"));
  }
  std::unique_ptr<GlobalShortcutsX11> self(new GlobalShortcutsX11(std::move(ui)));
  Display* x = x_display();
  Bool supported = False;
  // With detectable auto-repeat the server sends no release between repeated presses, which lets
  // the pressed flag see a held key as one press.
  XkbSetDetectableAutoRepeat(x, True, &supported);
  self->alt_mask_ = modifier_mask_of(x, XK_Alt_L, Mod1Mask);
  self->super_mask_ = modifier_mask_of(x, XK_Super_L, Mod4Mask);
  self->num_lock_mask_ = modifier_mask_of(x, XK_Num_Lock, Mod2Mask);
  // The filter gets the raw object pointer, so the destructor has to remove it before anything
  // else goes.
  gdk_window_add_filter(gdk_get_default_root_window(), &Callbacks::filter, self.get());
  return self;
}

GlobalShortcutsX11::~GlobalShortcutsX11() {
  // Removed first, so no key event reaches the filter while grabs_ is being released. The trap
  // makes X errors from ungrabbing ignored rather than fatal.
  gdk_window_remove_filter(gdk_get_default_root_window(), &Callbacks::filter, this);
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  for (const auto& [id, grab] : grabs_) {
    ungrab(grab);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
}

void GlobalShortcutsX11::set_handler(ShortcutHandler handler) {
  (void)ui_->call<void>([&]() -> std::expected<void, std::string> {
    handler_ = std::move(handler);
    return {};
  });
}

// Alt and Super go through the masks found at create, as keymaps may put them on different ModN
// bits; Ctrl+Alt with Alt on Mod1 gives ControlMask | Mod1Mask.
unsigned GlobalShortcutsX11::x_modifiers(const ShortcutKey& key) const {
  unsigned mask = 0;
  if (key.modifiers & kModShift)
    mask |= ShiftMask;
  if (key.modifiers & kModControl)
    mask |= ControlMask;
  if (key.modifiers & kModAlt)
    mask |= alt_mask_;
  if (key.modifiers & kModSuper)
    mask |= super_mask_;
  return mask;
}

void GlobalShortcutsX11::ungrab(const Grab& grab) {
  Display* x = x_display();
  const Window root = DefaultRootWindow(x);
  // X grabs match modifiers exactly, so each grab is made and released with no lock, Caps Lock,
  // Num Lock and both added; otherwise the shortcut would stop working whenever a lock is on.
  const std::array<unsigned, 4> locks{0u, unsigned(LockMask), num_lock_mask_,
                                      unsigned(LockMask) | num_lock_mask_};
  for (unsigned lock : locks) {
    XUngrabKey(x, int(grab.keycode), grab.modifiers | lock, root);
  }
}

std::expected<void, std::string> GlobalShortcutsX11::register_key(const ShortcutKey& key) {
  return ui_->call<void>([&]() -> std::expected<void, std::string> {
    const std::string text = shortcut_text(key);
    // A repeated id is refused before any X call, so an existing grab is never made twice.
    if (grabs_.contains(key.id())) {
      return std::unexpected("the key " + text + " is already registered");
    }
    Display* x = x_display();
    const KeySym keysym = keysym_for(key.usage);
    // XKeysymToKeycode gives 0 when no key in the current keymap produces the keysym.
    const KeyCode keycode = keysym != 0 ? XKeysymToKeycode(x, keysym) : 0;
    if (keycode == 0) {
      return std::unexpected("the key " + text + " is not on this keyboard");
    }
    Grab grab;
    grab.key = key;
    grab.keycode = keycode;
    grab.modifiers = x_modifiers(key);
    const Window root = DefaultRootWindow(x);
    const std::array<unsigned, 4> locks{0u, unsigned(LockMask), num_lock_mask_,
                                        unsigned(LockMask) | num_lock_mask_};
    GdkDisplay* display = gdk_display_get_default();
    // Another client's grab of the same key comes back as BadAccess; without the trap
    // Xlib's default handler would end the program.
    gdk_x11_display_error_trap_push(display);
    for (unsigned lock : locks) {
      XGrabKey(x, keycode, grab.modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
    }
    // The error code caught while trapped, 0 when all four grabs went through.
    const int error = gdk_x11_display_error_trap_pop(display);
    if (error != 0) {
      gdk_x11_display_error_trap_push(display);
      // Some of the four grabs may have succeeded before the failing one, so all are released,
      // with errors from that ignored.
      ungrab(grab);
      gdk_x11_display_error_trap_pop_ignored(display);
      if (error == BadAccess) {
        return std::unexpected("the key " + text + " is already taken by another program");
      }
      return std::unexpected("the key " + text + " cannot be registered (X error " +
                             std::to_string(error) + ")");
    }
    // Recorded only after all four grabs succeeded, so the filter never matches a half-made grab.
    grabs_.emplace(key.id(), grab);
    return {};
  });
}

std::expected<void, std::string> GlobalShortcutsX11::unregister_key(const ShortcutKey& key) {
  return ui_->call<void>([&]() -> std::expected<void, std::string> {
    auto it = grabs_.find(key.id());
    if (it == grabs_.end()) {
      return std::unexpected("the key " + shortcut_text(key) + " is not registered");
    }
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    ungrab(it->second);
    const int error = gdk_x11_display_error_trap_pop(display);
    // The entry goes even when releasing reported an error, so the same key can be registered
    // again.
    grabs_.erase(it);
    if (error != 0) {
      return std::unexpected("the key " + shortcut_text(key) + " could not be released (X error " +
                             std::to_string(error) + ")");
    }
    return {};
  });
}

bool GlobalShortcutsX11::is_registered(const ShortcutKey& key) {
  auto registered = ui_->call<bool>(
      [&]() -> std::expected<bool, std::string> { return grabs_.contains(key.id()); });
  // A failed call counts as not registered.
  return registered && *registered;
}

}  // namespace sayloom::platform
