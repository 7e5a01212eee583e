#pragma once

// A message shown before the program has a shell of its own (a start that ends at once), as a
// GTK message dialog.

#include <chrono>
#include <string>

namespace sayloom::platform {

// Shows a message dialog titled `title` with `primary` in bold and `secondary` below, and
// returns when the user closes it or, unanswered, after `close_after`, so that a start nobody
// watches still ends. Returns false, showing nothing, when no display can be opened. Call it
// only on the thread that will run GTK, before anything else has initialised GTK.
bool show_message_dialog_gtk(const std::string& title, const std::string& primary,
                             const std::string& secondary, std::chrono::seconds close_after);

}  // namespace sayloom::platform
