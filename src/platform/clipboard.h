#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace sayloom::platform {

enum class ClipboardError {
  // The clipboard's owner (window, connection or thread) cannot be set up.
  kOwnerUnavailable,
  // Another program holds the clipboard and ours could not take it.
  kBusy,
  // The text could not be put on the clipboard.
  kNotSet,
};

// The system clipboard. Owned by the runtime worker thread.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Replaces the clipboard's contents with `text` (UTF-8) and nothing else. The text stays
  // available to other programs after the call returns, until something else replaces it; the
  // earlier contents are not restored.
  virtual std::expected<void, ClipboardError> set_text(std::string_view text) = 0;
};

}  // namespace sayloom::platform
