#include "platform/linux/key_input_xtest.h"

#include "platform/linux/key_batches.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace sayloom::platform {
namespace {

struct KeyboardDeleter {
  void operator()(XkbDescPtr desc) const {
    if (desc != nullptr) {
      XkbFreeKeyboard(desc, 0, True);
    }
  }
};
using KeyboardPtr = std::unique_ptr<XkbDescRec, KeyboardDeleter>;

// The keycode whose first symbol (group 1, level 1) is `sym`; 0 when there is none.
KeyCode keycode_with_first_symbol(XkbDescPtr desc, KeySym sym) {
  for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
    if (XkbKeyNumSyms(desc, code) > 0 && XkbKeySymsPtr(desc, code)[0] == sym) {
      return static_cast<KeyCode>(code);
    }
  }
  return 0;
}

// The keycodes of `desc` that the batches need.
KeyboardKeys keyboard_keys(XkbDescPtr desc) {
  KeyboardKeys keys;
  for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
    if (XkbKeyNumSyms(desc, code) == 0) {
      keys.spare.push_back(static_cast<KeyCode>(code));
    }
  }
  keys.control = keycode_with_first_symbol(desc, XK_Control_L);
  keys.v = keycode_with_first_symbol(desc, XK_v);
  return keys;
}

// Binds each keycode of `bindings` to its one keysym with one XKB map change; false when the
// map cannot be changed.
bool bind_keycodes(Display* display, XkbDescPtr desc,
                   const std::map<std::uint8_t, unsigned long>& bindings) {
  if (bindings.empty()) {
    return true;
  }
  for (auto& [code, sym] : bindings) {
    // Resized while the key still counts as empty: XkbResizeKeySyms gives a key that already
    // seems to hold enough symbols the slot it has, which for an empty key is shared.
    XkbSymMapPtr entry = &desc->map->key_sym_map[code];
    entry->group_info = 0;
    entry->width = 0;
    KeySym* syms = XkbResizeKeySyms(desc, code, 1);
    if (syms == nullptr) {
      return false;
    }
    syms[0] = sym;
    entry = &desc->map->key_sym_map[code];
    entry->kt_index[0] = XkbOneLevelIndex;
    entry->group_info = XkbSetGroupInfo(1, XkbWrapIntoRange, 0);
    entry->width = 1;
  }
  XkbMapChangesRec changes{};
  changes.changed = XkbKeySymsMask;
  changes.first_key_sym = bindings.begin()->first;
  changes.num_key_syms =
      static_cast<unsigned char>(bindings.rbegin()->first - bindings.begin()->first + 1);
  return XkbChangeMap(display, desc, &changes) != 0;
}

// Gives the keycodes of `original` their entries back with one XKB map change.
void restore_keycodes(Display* display, XkbDescPtr desc,
                      const std::map<KeyCode, XkbSymMapRec>& original) {
  if (original.empty()) {
    return;
  }
  for (auto& [code, entry] : original) {
    XkbResizeKeySyms(desc, code, 0);
    XkbSymMapPtr current = &desc->map->key_sym_map[code];
    std::copy(std::begin(entry.kt_index), std::end(entry.kt_index), current->kt_index);
    current->group_info = entry.group_info;
    current->width = entry.width;
  }
  XkbMapChangesRec changes{};
  changes.changed = XkbKeySymsMask;
  changes.first_key_sym = original.begin()->first;
  changes.num_key_syms =
      static_cast<unsigned char>(original.rbegin()->first - original.begin()->first + 1);
  XkbChangeMap(display, desc, &changes);
  XSync(display, False);
}

}  // namespace

std::unique_ptr<KeyInputXTest> KeyInputXTest::create() {
  auto connection = X11Connection::open();
  if (connection == nullptr) {
    return nullptr;
  }
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(connection->display(), &event_base, &error_base, &major, &minor)) {
    return nullptr;
  }
  int opcode = 0;
  int xkb_major = XkbMajorVersion;
  int xkb_minor = XkbMinorVersion;
  if (!XkbQueryExtension(connection->display(), &opcode, &event_base, &error_base, &xkb_major,
                         &xkb_minor)) {
    return nullptr;
  }
  return std::unique_ptr<KeyInputXTest>(new KeyInputXTest(std::move(connection)));
}

KeyInputXTest::KeyInputXTest(std::unique_ptr<X11Connection> connection)
    : x_(std::move(connection)) {}

bool KeyInputXTest::answers_ping(Window target) {
  Atom* protocols = nullptr;
  int count = 0;
  bool pings = false;
  if (XGetWMProtocols(x_->display(), target, &protocols, &count) != 0) {
    for (int i = 0; i < count; ++i) {
      if (protocols[i] == x_->atom("_NET_WM_PING")) {
        pings = true;
      }
    }
    XFree(protocols);
  }
  x_->sync_and_take_error();
  return pings;
}

bool KeyInputXTest::barrier(Window target, bool pings) {
  Display* display = x_->display();
  if (!pings) {
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return true;
  }
  long serial = ++ping_serial_;
  XEvent ping{};
  ping.xclient.type = ClientMessage;
  ping.xclient.window = target;
  ping.xclient.message_type = x_->atom("WM_PROTOCOLS");
  ping.xclient.format = 32;
  ping.xclient.data.l[0] = static_cast<long>(x_->atom("_NET_WM_PING"));
  ping.xclient.data.l[1] = serial;
  ping.xclient.data.l[2] = static_cast<long>(target);
  XSendEvent(display, target, False, NoEventMask, &ping);
  XFlush(display);

  auto deadline = std::chrono::steady_clock::now() + kBarrierTimeout;
  while (true) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ClientMessage && event.xclient.message_type == x_->atom("WM_PROTOCOLS") &&
          static_cast<Atom>(event.xclient.data.l[0]) == x_->atom("_NET_WM_PING") &&
          event.xclient.data.l[1] == serial) {
        return true;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
    poll(&descriptor, 1, static_cast<int>(std::min<long long>(left.count(), 100)) + 1);
  }
}

std::expected<std::size_t, std::string> KeyInputXTest::send(std::span<const KeyEvent> events,
                                                            WindowId target,
                                                            const std::function<bool()>& stop) {
  if (events.empty()) {
    return 0;
  }
  Display* display = x_->display();
  Window window = static_cast<Window>(target);
  // The targets answer our pings on the root window; its events are taken only while sending,
  // and whatever queued up before (MappingNotify reaches every client) is dropped.
  XSelectInput(display, x_->root(), SubstructureNotifyMask);
  XSync(display, True);
  struct StopRootEvents {
    Display* display;
    Window root;
    ~StopRootEvents() {
      XSelectInput(display, root, NoEventMask);
      XSync(display, True);
    }
  } stop_root_events{display, x_->root()};
  x_->forget_errors();
  KeyboardPtr desc(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
  if (desc == nullptr || desc->map == nullptr) {
    return std::unexpected(std::string("the keymap cannot be read"));
  }

  auto batches = plan_key_batches(events, keyboard_keys(desc.get()));
  if (!batches) {
    return std::unexpected(std::move(batches.error()));
  }
  // Remember the spare keycodes' empty entries to put them back at the end.
  std::map<KeyCode, XkbSymMapRec> original;
  for (const KeyBatch& batch : *batches) {
    for (auto& [code, sym] : batch.bindings) {
      original.emplace(code, desc->map->key_sym_map[code]);
    }
  }

  bool pings = answers_ping(window);
  // Only batches the target has been seen to take count as accepted: after a barrier that timed
  // out, the target may still translate those keys with the keymap restored below.
  std::size_t accepted = 0;
  // The keycodes of this send that are down on the server: after the barrier every key event
  // sent so far has reached the server, so a key state read now shows these and the user's.
  std::set<KeyCode> down_now;
  for (const KeyBatch& batch : *batches) {
    const bool first = &batch == &batches->front();
    if (!bind_keycodes(display, desc.get(), batch.bindings)) {
      if (first) {
        // Not one key went out.
        restore_keycodes(display, desc.get(), original);
        x_->forget_errors();
        return std::unexpected(std::string("the keymap cannot be changed"));
      }
      break;
    }
    // Asked as late as possible, right before the batch's keys, so that a key the user presses
    // has the least time to come in between. It is not asked while a key of ours is down (a
    // batch may end with a character still held): the answer would count that key, and
    // stopping there would leave it stuck down.
    if (down_now.empty() && stop && stop()) {
      if (first) {
        restore_keycodes(display, desc.get(), original);
        x_->forget_errors();
        return std::unexpected(std::string("a key was held down before the first key"));
      }
      break;
    }
    for (auto& [code, down] : batch.presses) {
      XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
      if (down) {
        down_now.insert(code);
      } else {
        down_now.erase(code);
      }
    }
    if (x_->sync_and_take_error() != 0 || !barrier(window, pings)) {
      break;
    }
    accepted = batch.end;
  }
  restore_keycodes(display, desc.get(), original);
  x_->forget_errors();
  return accepted;
}

}  // namespace sayloom::platform
