#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11_connection.h"

// Helpers for the desktop tests of the X11 backends: a clipboard reader that behaves like a
// pasting program, and a key held down through XTest. Each uses its own X connection. Test
// thread only.
namespace sayloom::platform::x11_test {

// Converts CLIPBOARD to `target` ("UTF8_STRING", "STRING", "TARGETS", ...) as a pasting program
// would and returns the property's bytes (atom lists as their names joined by "\n"); none when
// the owner refused or did not answer in time.
std::optional<std::string> read_clipboard(
    const std::string& target, std::chrono::milliseconds timeout = std::chrono::seconds(2));

// Takes the CLIPBOARD selection with a window of its own, as another program copying would.
void take_clipboard();

// Asks the window manager to minimise a client window, as the window's own program would.
void minimize(unsigned long window);

// Holds a key (by keysym name, e.g. "Control_L") down from construction to destruction.
class HeldKey {
 public:
  explicit HeldKey(const char* keysym_name);
  ~HeldKey();
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;

 private:
  std::unique_ptr<X11Connection> x_;
  unsigned int keycode_ = 0;
};

}  // namespace sayloom::platform::x11_test
