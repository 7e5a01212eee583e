#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/clipboard.h"
#include "platform/linux/x11_connection.h"

namespace sayloom::platform {

// The X11 CLIPBOARD selection. On X11 a copied text exists only while its owner answers the
// requests of the programs that paste it: there is no clipboard store behind it (a clipboard
// manager may keep a copy, but none runs under Xvfb and many desktops lack one). So an owner
// thread with its own X connection and window keeps serving the last text after set_text has
// returned, until another program takes the clipboard or this object is destroyed.
//
// Served targets: TARGETS, UTF8_STRING, text/plain;charset=utf-8, TEXT (as UTF-8), STRING
// (only when the text is all Latin-1, so that nothing is replaced) and TIMESTAMP. Anything else
// is refused, so GTK text views fall back from their own rich format to plain text.
//
// set_text is called from one thread (the runtime worker); the owner thread alone uses the X
// connection.
class ClipboardX11 final : public Clipboard {
 public:
  // None when the display cannot be opened or the window cannot be made.
  static std::unique_ptr<ClipboardX11> create();
  ~ClipboardX11() override;

  std::expected<void, ClipboardError> set_text(std::string_view text) override;

 private:
  ClipboardX11(std::unique_ptr<X11Connection> connection, XWindowId window, int wake_read,
               int wake_write);
  void run();
  void take_ownership();
  XTime server_time();
  // Answers a SelectionRequest event.
  void answer(const _XEvent& request);

  std::unique_ptr<X11Connection> x_;
  XWindowId window_;
  int wake_read_;
  int wake_write_;

  // Owner thread only.
  std::optional<std::string> served_;
  XTime owned_since_ = 0;  // 0: CurrentTime

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  std::optional<std::string> pending_;
  std::uint64_t requested_ = 0;
  std::uint64_t completed_ = 0;
  std::expected<void, ClipboardError> outcome_;
  bool stopping_ = false;

  std::thread thread_;
};

}  // namespace sayloom::platform
