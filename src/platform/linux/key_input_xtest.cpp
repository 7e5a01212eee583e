#include "platform/linux/key_input_xtest.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <map>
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

// Key events per batch at most: with the slowest targets seen (about 5 ms per key) a barrier
// then waits well under a second.
constexpr std::size_t kMaxBatchEvents = 64;

// One step of a send: bind these keycodes, then send these events.
struct Batch {
  std::map<KeyCode, KeySym> bindings;
  std::vector<std::pair<KeyCode, bool>> presses;
};

}  // namespace

unsigned long keysym_for_character(char32_t character) {
  return 0x1000000UL + character;
}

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

  auto deadline = std::chrono::steady_clock::now() + barrier_timeout_;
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
                                                            WindowId target) {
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

  std::vector<KeyCode> spare;
  for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
    if (XkbKeyNumSyms(desc.get(), code) == 0) {
      spare.push_back(static_cast<KeyCode>(code));
    }
  }
  KeyCode control = keycode_with_first_symbol(desc.get(), XK_Control_L);
  KeyCode v = keycode_with_first_symbol(desc.get(), XK_v);
  bool needs_paste_keys = std::any_of(events.begin(), events.end(), [](const KeyEvent& event) {
    return event.key != KeyEvent::Key::kCharacter;
  });
  if (needs_paste_keys && control == 0) {
    return std::unexpected(std::string("the keymap has no Control key"));
  }
  // A layout without a plain "v" gets one on a spare keycode for the whole send.
  std::map<KeyCode, KeySym> pinned;
  if (needs_paste_keys && v == 0) {
    if (spare.empty()) {
      return std::unexpected(std::string("the keymap has no spare keycode"));
    }
    v = spare.back();
    spare.pop_back();
    pinned[v] = XK_v;
  }
  bool typing = std::any_of(events.begin(), events.end(), [](const KeyEvent& event) {
    return event.key == KeyEvent::Key::kCharacter;
  });
  if (typing && spare.empty()) {
    return std::unexpected(std::string("the keymap has no spare keycode"));
  }

  // Split the events into batches that fit the spare keycodes. A character that is still held
  // down keeps its keycode into the next batch, so its release goes to the same key. A batch
  // also ends after kMaxBatchEvents events (at a moment when no key is held), so that each
  // barrier waits for a bounded amount of the target's work even when characters repeat.
  std::vector<Batch> batches(1);
  std::map<KeySym, KeyCode> bound;  // in the current keymap
  std::map<KeySym, int> held;
  int held_total = 0;
  std::vector<std::size_t> batch_end;  // index of the first event after each batch
  for (auto& [code, sym] : pinned) {
    batches.back().bindings[code] = sym;
  }
  std::size_t planned = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    const KeyEvent& event = events[i];
    if (held_total == 0 && batches.back().presses.size() >= kMaxBatchEvents) {
      // Same keymap, new barrier.
      batch_end.push_back(i);
      batches.emplace_back();
    }
    if (event.key == KeyEvent::Key::kControl) {
      batches.back().presses.emplace_back(control, event.down);
      continue;
    }
    if (event.key == KeyEvent::Key::kV) {
      batches.back().presses.emplace_back(v, event.down);
      continue;
    }
    KeySym sym = keysym_for_character(event.character);
    auto found = bound.find(sym);
    if (found == bound.end()) {
      if (bound.size() == spare.size()) {
        if (!batches.back().presses.empty()) {
          batch_end.push_back(i);
          batches.emplace_back();
        }
        std::map<KeySym, KeyCode> kept;
        for (auto& [held_sym, count] : held) {
          if (count > 0) {
            kept[held_sym] = bound[held_sym];
          }
        }
        bound = std::move(kept);
        if (bound.size() == spare.size()) {
          // Every spare keycode is held down: nothing more can be typed.
          planned = i;
          break;
        }
      }
      std::vector<bool> used(256, false);
      for (auto& [s, code] : bound) {
        used[code] = true;
      }
      KeyCode code = 0;
      for (KeyCode candidate : spare) {
        if (!used[candidate]) {
          code = candidate;
          break;
        }
      }
      found = bound.emplace(sym, code).first;
      batches.back().bindings[code] = sym;
    }
    held[sym] += event.down ? 1 : -1;
    held_total += event.down ? 1 : -1;
    batches.back().presses.emplace_back(found->second, event.down);
  }
  batch_end.push_back(planned);

  // Remember the spare keycodes' empty entries to put them back at the end.
  std::map<KeyCode, XkbSymMapRec> original;
  for (const Batch& batch : batches) {
    for (auto& [code, sym] : batch.bindings) {
      original.emplace(code, desc->map->key_sym_map[code]);
    }
  }

  auto apply = [&](const std::map<KeyCode, KeySym>& bindings) {
    if (bindings.empty()) {
      return true;
    }
    for (auto& [code, sym] : bindings) {
      // Resized while the key still counts as empty: XkbResizeKeySyms gives a key that already
      // seems to hold enough symbols the slot it has, which for an empty key is shared.
      XkbSymMapPtr entry = &desc->map->key_sym_map[code];
      entry->group_info = 0;
      entry->width = 0;
      KeySym* syms = XkbResizeKeySyms(desc.get(), code, 1);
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
    return XkbChangeMap(display, desc.get(), &changes) != 0;
  };
  auto restore = [&] {
    if (original.empty()) {
      return;
    }
    for (auto& [code, entry] : original) {
      XkbResizeKeySyms(desc.get(), code, 0);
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
    XkbChangeMap(display, desc.get(), &changes);
    XSync(display, False);
  };

  bool pings = answers_ping(window);
  // Only batches the target has been seen to take count as accepted: after a barrier that timed
  // out, the target may still translate those keys with the keymap restored below.
  std::size_t accepted = 0;
  for (std::size_t b = 0; b < batches.size(); ++b) {
    const Batch& batch = batches[b];
    if (!apply(batch.bindings)) {
      if (b == 0) {
        // Not one key went out.
        restore();
        x_->forget_errors();
        return std::unexpected(std::string("the keymap cannot be changed"));
      }
      break;
    }
    for (auto& [code, down] : batch.presses) {
      XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    }
    if (x_->sync_and_take_error() != 0) {
      break;
    }
    if (!barrier(window, pings)) {
      break;
    }
    accepted = batch_end[b];
  }
  restore();
  x_->forget_errors();
  return accepted;
}

}  // namespace sayloom::platform
