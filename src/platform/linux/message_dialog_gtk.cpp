/*
 * Shows a modal GTK error dialog and blocks until it is closed, either by the user or by a timeout
 * that answers it with a close response. The timer's state lives on the caller's stack, and the
 * dialog is destroyed and pending events drained before returning.
 */
#include "platform/linux/message_dialog_gtk.h"

#include <gtk/gtk.h>

namespace sayloom::platform {
namespace {

// Shared between the dialog's caller and the timeout callback; `source` 0 means no timeout is
// pending.
struct CloseTimer {
  GtkDialog* dialog = nullptr;
  guint source = 0;
};

gboolean close_unanswered(gpointer data) {
  auto* timer = static_cast<CloseTimer*>(data);
  // Cleared because returning G_SOURCE_REMOVE drops the source, so the caller must not remove it
  // again.
  timer->source = 0;
  gtk_dialog_response(timer->dialog, GTK_RESPONSE_CLOSE);
  return G_SOURCE_REMOVE;
}

}  // namespace

bool show_message_dialog_gtk(const std::string& title, const std::string& primary,
                             const std::string& secondary, std::chrono::seconds close_after) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return false;
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", primary.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  CloseTimer timer{GTK_DIALOG(dialog), 0};
  // Passing a stack address is sound only because gtk_dialog_run blocks here and the source is
  // removed before `timer` goes out of scope.
  timer.source =
      g_timeout_add_seconds(static_cast<guint>(close_after.count()), &close_unanswered, &timer);
  gtk_dialog_run(GTK_DIALOG(dialog));
  if (timer.source != 0) {
    g_source_remove(timer.source);
  }
  gtk_widget_destroy(dialog);
  // Let the window really leave the screen before the process ends.
  while (gtk_events_pending()) {
    gtk_main_iteration();
  }
  return true;
}

}  // namespace sayloom::platform
