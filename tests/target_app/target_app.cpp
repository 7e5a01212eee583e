// A small GTK 3 program that plays "the other program" in the desktop tests and the typing
// benchmark: one window with a single-line entry, a multi-line text view, a password entry and a
// read-only entry, each with an accessible id and name.
//
// Lines on standard input steer it, so a test can move the focus without synthesising clicks:
//   "focus ID"  gives the field with that accessible id the keyboard focus
//   "clear"     empties the single-line entry and the text view
//   "length"    answers the single-line entry's length in characters
//   "set ID TEXT"  replaces the text of that field and puts the caret at its end
//   "text ID"   answers the text of the field with that accessible id as one JSON string
//   "mask ID"   hides the text of that single-line entry behind bullets, as a password entry
//               does (gtk_entry_set_visibility FALSE: its accessible role becomes password
//               text); "unmask ID" shows it again (its role goes back to text)
//   "quit"      ends the program
// Every handled line is answered with "ok" (or "error ...") on standard output.
//
// Options: --title TEXT (window title), --focus ID (field focused at start).
// GTK main thread only.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

struct App {
  GtkWidget* window = nullptr;
  GtkWidget* single = nullptr;
  GtkWidget* multi = nullptr;
  std::map<std::string, GtkWidget*> fields;
  std::string initial_focus = "single";
};

void name_field(GtkWidget* widget, const char* id, const char* name) {
  AtkObject* accessible = gtk_widget_get_accessible(widget);
  atk_object_set_accessible_id(accessible, id);
  atk_object_set_name(accessible, name);
}

// A JSON string literal of UTF-8 text (quotes, backslashes and control characters escaped).
std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void answer(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void handle_line(App& app, const std::string& line) {
  if (line == "quit") {
    answer("ok");
    gtk_main_quit();
    return;
  }
  if (line == "clear") {
    gtk_entry_set_text(GTK_ENTRY(app.single), "");
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(app.multi)), "", 0);
    answer("ok");
    return;
  }
  if (line == "length") {
    answer(std::to_string(gtk_entry_get_text_length(GTK_ENTRY(app.single))).c_str());
    return;
  }
  if (line.rfind("set ", 0) == 0) {
    std::string rest = line.substr(4);
    std::size_t space = rest.find(' ');
    auto it = app.fields.find(rest.substr(0, space));
    if (it == app.fields.end()) {
      answer("error unknown field");
      return;
    }
    std::string text = space == std::string::npos ? std::string() : rest.substr(space + 1);
    if (GTK_IS_TEXT_VIEW(it->second)) {
      GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(it->second));
      gtk_text_buffer_set_text(buffer, text.c_str(), -1);
      GtkTextIter end;
      gtk_text_buffer_get_end_iter(buffer, &end);
      gtk_text_buffer_place_cursor(buffer, &end);
    } else {
      gtk_entry_set_text(GTK_ENTRY(it->second), text.c_str());
      gtk_editable_set_position(GTK_EDITABLE(it->second), -1);
    }
    answer("ok");
    return;
  }
  if (line.rfind("text ", 0) == 0) {
    auto it = app.fields.find(line.substr(5));
    if (it == app.fields.end()) {
      answer("error unknown field");
      return;
    }
    gchar* text = nullptr;
    if (GTK_IS_TEXT_VIEW(it->second)) {
      GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(it->second));
      GtkTextIter start;
      GtkTextIter end;
      gtk_text_buffer_get_bounds(buffer, &start, &end);
      text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    } else {
      text = g_strdup(gtk_entry_get_text(GTK_ENTRY(it->second)));
    }
    answer(json_string(text).c_str());
    g_free(text);
    return;
  }
  if (line.rfind("mask ", 0) == 0 || line.rfind("unmask ", 0) == 0) {
    const bool mask = line.front() == 'm';
    auto it = app.fields.find(line.substr(mask ? 5 : 7));
    if (it == app.fields.end() || !GTK_IS_ENTRY(it->second)) {
      answer("error not an entry");
      return;
    }
    gtk_entry_set_visibility(GTK_ENTRY(it->second), mask ? FALSE : TRUE);
    answer("ok");
    return;
  }
  if (line.rfind("focus ", 0) == 0) {
    auto it = app.fields.find(line.substr(6));
    if (it == app.fields.end()) {
      answer("error unknown field");
      return;
    }
    gtk_window_present(GTK_WINDOW(app.window));
    gtk_widget_grab_focus(it->second);
    answer("ok");
    return;
  }
  answer("error unknown command");
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer user_data) {
  auto& app = *static_cast<App*>(user_data);
  if (condition & (G_IO_HUP | G_IO_ERR)) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  gchar* raw = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    g_free(raw);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (raw != nullptr) {
    std::string line(raw, length);
    g_free(raw);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.pop_back();
    }
    handle_line(app, line);
  }
  return G_SOURCE_CONTINUE;
}

GtkWidget* labelled_row(GtkWidget* grid, int row, const char* caption, GtkWidget* field) {
  GtkWidget* label = gtk_label_new(caption);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
  gtk_widget_set_hexpand(field, TRUE);
  gtk_grid_attach(GTK_GRID(grid), field, 1, row, 1, 1);
  return field;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  App app;
  std::string title = "Sayloom 입력 시험";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--title") == 0) {
      title = argv[i + 1];
    } else if (std::strcmp(argv[i], "--focus") == 0) {
      app.initial_focus = argv[i + 1];
    }
  }

  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app.window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(app.window), 640, 400);
  g_signal_connect(app.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 6);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 8);
  gtk_container_add(GTK_CONTAINER(app.window), grid);

  app.single = labelled_row(grid, 0, "한 줄", gtk_entry_new());
  name_field(app.single, "single", "한 줄 입력");

  app.multi = gtk_text_view_new();
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_size_request(scroller, -1, 160);
  gtk_container_add(GTK_CONTAINER(scroller), app.multi);
  labelled_row(grid, 1, "여러 줄", scroller);
  gtk_widget_set_vexpand(scroller, TRUE);
  name_field(app.multi, "multi", "여러 줄 입력");

  GtkWidget* password = labelled_row(grid, 2, "비밀번호", gtk_entry_new());
  gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
  name_field(password, "password", "비밀번호");

  GtkWidget* read_only = labelled_row(grid, 3, "읽기 전용", gtk_entry_new());
  gtk_entry_set_text(GTK_ENTRY(read_only), "고정된 내용");
  gtk_editable_set_editable(GTK_EDITABLE(read_only), FALSE);
  name_field(read_only, "readonly", "읽기 전용");

  app.fields = {{"single", app.single},
                {"multi", app.multi},
                {"password", password},
                {"readonly", read_only}};

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, &app);

  gtk_widget_show_all(app.window);
  auto it = app.fields.find(app.initial_focus);
  if (it != app.fields.end()) {
    gtk_widget_grab_focus(it->second);
  }
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
