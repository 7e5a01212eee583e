#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/key_input.h"
#include "platform/linux/x11_connection.h"

namespace sayloom::platform {

// Types through the XTest extension, with its own X connection.
//
// Characters are typed layout-independently: a batch of spare keycodes (keycodes without any
// symbol in the current keymap) is bound to the characters' keysyms with one XKB map change,
// the batch's key events are sent, and the next batch is bound only once the target has taken
// this one. Clients translate a keycode into a keysym with the keymap they hold when they read
// the event, so rebinding a keycode before the target has read its events would change the
// characters it sees. The barrier is a _NET_WM_PING round trip to the target window: clients
// answer it in event order, after the key events before it. A window that does not answer
// pings gets a short pause instead. The spare keycodes are unbound again at the end.
//
// Binding one keycode per character and changing the map per character (as xdotool does)
// floods every client with keymap reloads; the core XChangeKeyboardMapping request also loses
// the XKB key types and breaks Control+Alt combinations. Hence one XKB change per batch.
//
// Owned by the runtime worker thread.
class KeyInputXTest final : public KeyInput {
 public:
  // None when there is no display or it lacks the XTest or XKB extension.
  static std::unique_ptr<KeyInputXTest> create();

  std::expected<std::size_t, std::string> send(std::span<const KeyEvent> events, WindowId target,
                                               const std::function<bool()>& stop) override;

 private:
  explicit KeyInputXTest(std::unique_ptr<X11Connection> connection);
  bool answers_ping(XWindowId target);
  // Waits until `target` has read every event sent before; false on time-out.
  bool barrier(XWindowId target, bool pings);

  std::unique_ptr<X11Connection> x_;
  long ping_serial_ = 0;
  // How long to wait for the target's answer to the barrier before giving up the rest.
  static constexpr std::chrono::milliseconds kBarrierTimeout{3000};
};

}  // namespace sayloom::platform
