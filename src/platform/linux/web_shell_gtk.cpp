/*
 * Runs the program's windows on GTK 3 and WebKitGTK: each window is a toplevel holding one web
 * view, which loads the packaged page from a custom URI scheme served out of config_.page_files.
 * Public methods may be called from any thread; they move onto the UI thread through
 * UiThread::call or post and look windows up by label there, while labels_ mirrors the window set
 * under a mutex for checks made elsewhere. The page calls the program through a script message
 * channel: script_message checks each call and hands it to a registered command, whose answer
 * returns through ScriptReplySink on the same queue as events. GTK signals reach Callbacks, which
 * track each Window's position, size and state and report WindowEvents; destroying the last window
 * ends run()'s loop.
 */
#include "platform/linux/web_shell_gtk.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/app_paths.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/page_bridge_script.h"
#include "platform/linux/tray_ayatana.h"
#include "platform/page_origin.h"

namespace sayloom::platform {

// One window and its web view. UI thread only.
struct WebShellGtk::Window {
  // The shell that owns this record; callbacks reach the command table, the event handler and the
  // UI queue through it.
  WebShellGtk* shell = nullptr;
  WindowConfig config;
  GtkWindow* window = nullptr;    // owned by GTK as a toplevel; gone after "destroy"
  WebKitWebView* view = nullptr;  // child of `window`
  // Owns this window's content manager; script_message is connected on it with this Window as
  // data, which is how an incoming message identifies its window.
  GObjectPtr<WebKitUserContentManager> content;
  // The outer position last set or seen: GTK reports a stale one while the window is hidden.
  std::optional<PhysicalPosition> position;
  // A move made while hidden is lost when the window manager maps the window: repeat it.
  bool move_after_map = false;
  // The size last reported in a Resized event, in physical pixels; a configure event that repeats
  // it reports nothing.
  PhysicalSize last_size;
  // The last state seen by window_state, read by is_minimized; it holds no flags until the first
  // window-state event arrives.
  GdkWindowState state = GdkWindowState(0);
};

namespace {

// The channel name the page posts to; it is also the detail of the signal connected in
// create_window, and messages arrive only while the two match.
constexpr const char* kMessageChannel = "sayloom";

// GTK's integer scale factor, never below 1, so the divisions in to_logical and set_size cannot
// divide by zero.
int scale_of(GtkWindow* window) {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
}

// Physical to logical pixels by integer division, which truncates toward zero: 1921 at scale 2
// gives 960, and -3 at scale 2 gives -1. The result is clamped into the int32 range.
int32_t to_logical(int64_t physical, int scale) {
  return static_cast<int32_t>(std::clamp<int64_t>(physical / scale, INT32_MIN, INT32_MAX));
}

// Rounds a logical size to the nearest integer, with halves going away from zero (799.5 gives
// 800). NaN and infinities give 0, which callers then raise to 1.
int32_t round_to_int(double value) {
  if (!std::isfinite(value)) {
    return 0;
  }
  return static_cast<int32_t>(std::clamp(std::lround(value), long(INT32_MIN), long(INT32_MAX)));
}

// GDK gives geometry and work area in logical pixels, and each value is multiplied by the
// monitor's scale: a 1920x1080 monitor at scale 2 is reported as 3840x2160 with scale_factor 2.
// Negative widths and heights become 0, and a missing model name becomes an empty name.
Monitor to_monitor(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
  Monitor m;
  const char* model = gdk_monitor_get_model(monitor);
  m.name = model != nullptr ? model : "";
  m.position = {geometry.x * s, geometry.y * s};
  m.size = {uint32_t(std::max(0, geometry.width * s)), uint32_t(std::max(0, geometry.height * s))};
  m.work_area = {{work.x * s, work.y * s},
                 {uint32_t(std::max(0, work.width * s)), uint32_t(std::max(0, work.height * s))}};
  m.scale_factor = s;
  return m;
}

// A window the user cannot resize, but the program can. GTK's own non-resizable mode sizes
// the window to the web view's natural size, which is the page's current size, so it could
// never be made smaller; equal minimum and maximum sizes say the same to the window manager.
void fix_size(GtkWindow* window, int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// Checks the full byte range with an explicit length, so a NUL byte inside the text also fails.
// GVariant "s" strings must be valid UTF-8, which is why emit and emit_to run this check.
bool is_valid_utf8(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// Answers one page call; the answer is always given on the UI thread.
class ScriptReplySink final : public CommandReply::Sink {
 public:
  // Takes its own references to the reply and the JavaScript context, so both outlive the signal
  // emission; the command may answer later and from any thread.
  ScriptReplySink(std::shared_ptr<UiThread> ui, WebKitScriptMessageReply* reply,
                  JSCContext* context)
      : ui_(std::move(ui)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(static_cast<JSCContext*>(g_object_ref(context))) {}

  // Both pointers are swapped out first, so only the first finish() answers; any later call finds
  // reply_ null and returns.
  void finish(bool ok, std::string body) override {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    if (reply == nullptr) {
      return;
    }
    // If the UI thread has stopped taking tasks the references are left alone: the program
    // is ending, and they must not be dropped on another thread.
    auto answer = [reply, context, ok, body = std::move(body)] {
      // On success the body goes to the page as a JavaScript string, which the page parses; on
      // failure the body becomes the rejection's error message.
      if (ok) {
        JSCValue* value = jsc_value_new_string(context, body.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, body.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    // Always through the queue, also on the UI thread: answers and events then reach the page
    // in the order they were given (an event emitted before a reply arrives before it).
    ui_->post(std::move(answer));
  }

 private:
  std::shared_ptr<UiThread> ui_;
  // Null once finish() has run.
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Answers at once on the calling UI thread; used for refusals made before any command runs.
void reject_now(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

// Reads one string property. *ok is false when the property is missing or is not a string (for
// example "args" sent as an object rather than JSON text), and the result is then empty. The
// value's reference is released either way.
std::string string_property(JSCValue* object, const char* name, bool* ok) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string result;
  *ok = value != nullptr && jsc_value_is_string(value);
  if (*ok) {
    GCharPtr text(jsc_value_to_string(value));
    result = text ? text.get() : "";
  }
  if (value != nullptr) {
    g_object_unref(value);
  }
  return result;
}

// True only for the text of a JSON object: "{}" passes, while "[]", "null", "3" or malformed text
// fail. Parsing malformed text sets an exception on the context, so the exception is cleared after
// every parse.
bool is_json_object(JSCContext* context, const std::string& json) {
  JSCValue* parsed = jsc_value_new_from_json(context, json.c_str());
  const bool ok = parsed != nullptr && jsc_value_is_object(parsed) && !jsc_value_is_array(parsed) &&
                  !jsc_value_is_null(parsed);
  if (parsed != nullptr) {
    g_object_unref(parsed);
  }
  jsc_context_clear_exception(context);
  return ok;
}

// Completion handler for deliver_event's call; the result and any error are only released.
void on_javascript_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // A page that is still loading or being replaced misses the event, as any page that is not
  // listening yet does.
  if (value != nullptr) {
    g_object_unref(value);
  }
  if (error != nullptr) {
    g_error_free(error);
  }
}

}  // namespace

// GObject signal handlers written as static members of a nested struct, so they can reach the
// shell's private members. The user data is the shell for context-wide signals and the Window for
// per-window ones.
struct WebShellGtk::Callbacks {
  // Serves every request on the page scheme from the embedded page files. A file is looked up only
  // when the full URL is at the page origin; a missing file or a failed decompression gives a 404
  // with an empty text/plain body.
  static void uri_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<WebShellGtk*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const PageFile* file = nullptr;
    if (uri != nullptr && path != nullptr && is_page_origin_url(uri)) {
      file = find_page_file(shell->config_.page_files, path);
    }
    std::vector<uint8_t> bytes;
    bool found = false;
    if (file != nullptr) {
      auto decompressed = decompress_page_file(*file);
      if (decompressed) {
        bytes = std::move(*decompressed);
        found = true;
      }
    }
    // g_bytes_new copies the bytes, so the local vector may go out of scope. The body is wrapped
    // in a memory stream of the exact length, and the local references are dropped once the
    // response is finished.
    GBytes* body = g_bytes_new(bytes.data(), bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (found) {
      webkit_uri_scheme_response_set_status(response, 200, "OK");
      // With headers of our own the content type must be among them: a script or stylesheet
      // without one is refused.
      const std::string type(file->mime_type);
      soup_message_headers_append(headers, "Content-Type", type.c_str());
      webkit_uri_scheme_response_set_content_type(response, type.c_str());
      // The security policy header goes only on HTML documents, and only when one is configured.
      if (file->mime_type == "text/html" && !shell->config_.content_security_policy.empty()) {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    shell->config_.content_security_policy.c_str());
      }
    } else {
      webkit_uri_scheme_response_set_status(response, 404, "Not Found");
      soup_message_headers_append(headers, "Content-Type", "text/plain");
      webkit_uri_scheme_response_set_content_type(response, "text/plain");
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
  }

  // Handles one call from the page, which posts an object {cmd, args} with args as JSON text. Each
  // refusal answers through reject_now; a command's reply is passed on to a ScriptReplySink. Every
  // path returns TRUE, which marks the message as handled.
  static gboolean script_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<Window*>(data);
    WebShellGtk* shell = window->shell;
    // The window is known from the content manager the message arrived on; the page that
    // sent it must be our own page, at our own origin.
    const char* uri = webkit_web_view_get_uri(window->view);
    if (uri == nullptr || !is_page_origin_url(uri)) {
      reject_now(reply, "refused: the call did not come from the application page");
      return TRUE;
    }
    if (!jsc_value_is_object(value)) {
      reject_now(reply, "invalid call");
      return TRUE;
    }
    bool name_ok = false;
    bool args_ok = false;
    std::string name = string_property(value, "cmd", &name_ok);
    std::string args = string_property(value, "args", &args_ok);
    if (!name_ok || !args_ok) {
      reject_now(reply, "invalid call");
      return TRUE;
    }
    // The page's script may post anything: handlers get arguments only as a JSON object.
    if (!is_json_object(jsc_value_get_context(value), args)) {
      reject_now(reply, "invalid args for command " + name + ": not a JSON object");
      return TRUE;
    }
    // start_dragging is answered inside the shell, before the command table is consulted, so a
    // registered command of that name is never reached. Each window's config decides whether it is
    // allowed.
    if (name == "start_dragging") {
      if (!window->config.may_start_dragging) {
        reject_now(reply, "start_dragging is not allowed in window " + window->config.label);
        return TRUE;
      }
      start_drag(*window);
      // The string "null" is JSON null, matching the JSON-text answers that commands give.
      JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "null");
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
      return TRUE;
    }
    auto command = shell->commands_.find(name);
    if (command == shell->commands_.end()) {
      reject_now(reply, "command " + name + " not found");
      return TRUE;
    }
    // The sink holds the reply; the handler may answer at once or later, from any thread, through
    // CommandReply.
    CommandReply answer(
        std::make_shared<ScriptReplySink>(shell->ui_, reply, jsc_value_get_context(value)));
    // The handler gets the validated JSON text and the label of the window that called.
    command->second(CommandCall{std::move(name), window->config.label, std::move(args)},
                    std::move(answer));
    return TRUE;
  }

  // Starts a window-manager move at the pointer's current root position, as though the primary
  // button had been pressed on a title bar. Without a pointer device nothing happens.
  static void start_drag(Window& window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) {
      return;
    }
    gint x = 0;
    gint y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window.window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  }

  // Navigations are allowed only to the page origin, about:blank and about:srcdoc, plus one URL
  // set by load_foreign_html_for_testing. New-window requests are ignored; other decision types
  // return FALSE, which leaves them to WebKit's default handling.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
    auto* window = static_cast<Window*>(data);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view target = uri != nullptr ? uri : "";
        std::string& foreign = window->shell->foreign_navigation_allowed_;
        bool allowed = is_page_origin_url(target) || target == "about:blank" ||
                       target == "about:srcdoc" || (!foreign.empty() && target == foreign);
        // The foreign URL is a one-time pass: the first navigation to it uses it up, so a later
        // navigation to the same URL is ignored.
        if (!foreign.empty() && target == foreign) {
          foreign.clear();
        }
        if (allowed) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      default:
        return FALSE;
    }
  }

  static GtkWidget* create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // pages never open windows
  }

  // Every permission request the page makes is denied.
  static gboolean permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  // Connected only under automation: a driver closing the page destroys the window, which then
  // takes the same destroy path as a close by the user.
  static void view_close(WebKitWebView*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    gtk_widget_destroy(GTK_WIDGET(window->window));
  }

  // Describes the program to the WebDriver session by name and by a version parsed from
  // config_.version: "1.2.3" gives 1, 2, 3 and "1.2" gives 1, 2, 0. Parsing stops at the first
  // part that is not a number, or at the end of the text, leaving the later parts at 0.
  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                 gpointer data) {
    auto* shell = static_cast<WebShellGtk*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->config_.product_name.c_str());
    uint64_t parts[3] = {0, 0, 0};
    std::string_view version = shell->config_.version;
    for (uint64_t& part : parts) {
      auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), part);
      // from_chars leaves part unchanged when it fails, so part stays 0. Reaching the end of the
      // text means no separator follows.
      if (ec != std::errc{} || end == version.data() + version.size()) {
        break;
      }
      // Skips the number and the single character after it, whatever that character is: "10.4"
      // becomes "4".
      version.remove_prefix(std::size_t(end - version.data()) + 1);
    }
    webkit_application_info_set_version(info, guint64(parts[0]), guint64(parts[1]),
                                        guint64(parts[2]));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_create_view), shell);
  }

  // The driver's first browsing context is the window created first (the main window).
  static WebKitWebView* automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* shell = static_cast<WebShellGtk*>(data);
    // Labels of destroyed windows are removed from creation_order_, so the first live window wins;
    // with no windows WebKit gets null.
    for (const std::string& label : shell->creation_order_) {
      if (Window* window = shell->find(label)) {
        return window->view;
      }
    }
    return nullptr;
  }

  // The handler may set prevent_close, and TRUE then stops GTK's default handling, which would
  // destroy the window.
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    WindowEvent event;
    event.kind = WindowEvent::Kind::CloseRequested;
    window->shell->report(*window, event);
    return event.prevent_close ? TRUE : FALSE;
  }

  // Sizes arrive in logical pixels and are reported multiplied by the scale. A Moved event is
  // reported only while the window is visible and no move made while hidden is pending: until
  // map_event repeats that move, GTK reports a position the window is about to leave. Returning
  // FALSE lets GTK handle the event as well.
  static gboolean configure_event(GtkWidget*, GdkEventConfigure* configure, gpointer data) {
    auto* window = static_cast<Window*>(data);
    const int s = scale_of(window->window);
    PhysicalSize size{uint32_t(std::max(0, configure->width * s)),
                      uint32_t(std::max(0, configure->height * s))};
    if (size != window->last_size) {
      window->last_size = size;
      WindowEvent event;
      event.kind = WindowEvent::Kind::Resized;
      event.size = size;
      window->shell->report(*window, event);
    }
    if (gtk_widget_get_visible(GTK_WIDGET(window->window))) {
      gint x = 0;
      gint y = 0;
      gtk_window_get_position(window->window, &x, &y);
      PhysicalPosition position{x * s, y * s};
      if (!window->move_after_map && window->position != position) {
        window->position = position;
        WindowEvent event;
        event.kind = WindowEvent::Kind::Moved;
        event.position = position;
        window->shell->report(*window, event);
      }
    }
    return FALSE;
  }

  // Focus changes are reported each time GTK delivers them, without removing repeats.
  static gboolean focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    WindowEvent event;
    event.kind = WindowEvent::Kind::Focused;
    window->shell->report(*window, event);
    return FALSE;
  }

  static gboolean focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    WindowEvent event;
    event.kind = WindowEvent::Kind::Unfocused;
    window->shell->report(*window, event);
    return FALSE;
  }

  static gboolean window_state(GtkWidget*, GdkEventWindowState* state, gpointer data) {
    static_cast<Window*>(data)->state = state->new_window_state;
    return FALSE;
  }

  // Repeats the move stored while the window was hidden, now that the window manager has mapped
  // it. The pending flag is cleared either way, which lets configure_event report positions again.
  static gboolean map_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (window->move_after_map && window->position) {
      const int s = scale_of(window->window);
      gtk_window_move(window->window, to_logical(window->position->x, s),
                      to_logical(window->position->y, s));
    }
    window->move_after_map = false;
    return FALSE;
  }

  // Runs for every destroyed window, whether it was closed by the user, by automation or by the
  // shell's destructor.
  static void destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->shell->on_window_destroyed(window);
  }
};

// The async pool gets at least two threads, since hardware_concurrency may report 0; the blocking
// pool gets a fixed size.
WebShellGtk::WebShellGtk(ShellConfig config, Options options)
    : config_(std::move(config)),
      options_(options),
      ui_(std::make_shared<UiThread>()),
      async_pool_(std::max(2u, std::thread::hardware_concurrency())),
      blocking_pool_(512) {}

// True when the WebKit inspector server variable is set to a non-empty value.
bool WebShellGtk::started_by_webdriver() {
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  return server != nullptr && server[0] != '\0';
}

// Call this on the thread that will run the loop: the UiThread built in the constructor takes the
// calling thread as its owner.
std::expected<std::unique_ptr<WebShellGtk>, std::string> WebShellGtk::create(ShellConfig config,
                                                                             Options options) {
  // Global shortcuts, window placement and keep-above need X11; under Wayland GTK goes
  // through XWayland. (Set once: GDK keeps each list it is given.)
  static bool backends_chosen = false;
  if (!backends_chosen) {
    backends_chosen = true;
    gdk_set_allowed_backends("x11");
  }
  // Fails when no X display can be opened, since x11 is the only backend allowed.
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("cannot open the X11 display (is DISPLAY set?)"));
  }
  // The program name and the application name are set once per process, from the first config;
  // later shells keep them.
  static bool named = false;
  if (!named) {
    named = true;
    g_set_prgname(config.identifier.c_str());
    g_set_application_name(config.product_name.c_str());
  }
  // The constructor is private, so the shell is made with new rather than make_unique.
  std::unique_ptr<WebShellGtk> shell(new WebShellGtk(std::move(config), options));
  shell->create_context();
  return shell;
}

// Builds the single web context and the settings that every window shares. The scheme handler is
// registered with this as data, so the shell must outlive the context; the destructor releases the
// context.
void WebShellGtk::create_context() {
  // Nothing of the web view's own (cookies, caches, local storage) is kept on disk: the page
  // keeps its state in the program, and the user's data folder holds only the program's files.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(),
                                         &Callbacks::uri_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure: the page gets crypto.randomUUID and the clipboard. CORS-enabled: the module
  // script and stylesheet, loaded with a crossorigin attribute, are allowed.
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  // Automation is opt-in; automation_started is connected with this as data and disconnected in
  // the destructor.
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(&Callbacks::automation_started),
                     this);
  }
  context_ = context;

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options_.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The page is a light form: painting it on the processor is cheap, while the accelerated
  // compositor kept a web process busy (over one core under Xvfb for one small animation)
  // and needs a GL context at start.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  settings_ = settings;
}

// The order of teardown matters. tearing_down_ stops on_window_destroyed from asking the loop to
// exit, and the UI queue is closed so that queued tasks (reply answers, events) are dropped
// instead of running against a half-destroyed shell. Widgets are collected first because each
// destroy erases its entry from windows_, which would break the iteration.
WebShellGtk::~WebShellGtk() {
  tearing_down_ = true;
  ui_->close();
  std::vector<GtkWidget*> widgets;
  for (auto& [label, window] : windows_) {
    widgets.push_back(GTK_WIDGET(window->window));
  }
  for (GtkWidget* widget : widgets) {
    gtk_widget_destroy(widget);
  }
  tray_.reset();
  if (settings_ != nullptr) {
    g_object_unref(settings_);
  }
  if (context_ != nullptr) {
    // Removes automation_started before the context is released, since that handler holds this as
    // data.
    g_signal_handlers_disconnect_by_data(context_, this);
    g_object_unref(context_);
  }
  // Let GTK and WebKit finish what the destruction started (closing the web processes'
  // connections) before the next shell of a test is made.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// A later registration under the same name replaces the earlier handler.
void WebShellGtk::register_command(std::string name, CommandHandler handler) {
  commands_[std::move(name)] = std::move(handler);
}

void WebShellGtk::set_window_event_handler(WindowEventHandler handler) {
  window_event_handler_ = std::move(handler);
}

// The lambda captures config and handler by reference, and they stay valid because call() waits
// until the task has run or been dropped. A second tray is refused.
std::expected<void, std::string> WebShellGtk::create_tray(const TrayConfig& config,
                                                          TrayHandler handler) {
  return ui_->call<void>([&]() -> std::expected<void, std::string> {
    if (tray_) {
      return std::unexpected(std::string("the tray icon already exists"));
    }
    auto tray = TrayAyatana::create(config_.identifier, config, std::move(handler));
    if (!tray) {
      return std::unexpected(tray.error());
    }
    tray_ = std::move(*tray);
    return {};
  });
}

// UI thread only: windows_ has no lock, and other threads use has_window instead.
WebShellGtk::Window* WebShellGtk::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Runs fn on the UI thread with the window that has this label. The label is copied because the
// lookup happens later on the UI thread; if the window is gone by then, the result is "window not
// found: " followed by the label.
template <class T, class F>
std::expected<T, std::string> WebShellGtk::with_window(std::string_view label, F&& fn) {
  return ui_->call<T>([this, label = std::string(label),
                       fn = std::forward<F>(fn)]() -> std::expected<T, std::string> {
    Window* window = find(label);
    if (window == nullptr) {
      return std::unexpected("window not found: " + label);
    }
    return fn(*window);
  });
}

// Builds a window on the UI thread, in this order: a content manager with the bridge script and
// message handler, a web view using the shared context and settings, the toplevel with its hints,
// the GTK signals, and registration in windows_, creation_order_ and labels_. Only then does the
// page start loading and the window get realised and shown.
std::expected<void, std::string> WebShellGtk::create_window(const WindowConfig& config) {
  return ui_->call<void>([&]() -> std::expected<void, std::string> {
    if (config.label.empty()) {
      return std::unexpected(std::string("a window needs a label"));
    }
    if (find(config.label) != nullptr) {
      return std::unexpected("a window labelled " + config.label + " already exists");
    }
    auto record = std::make_unique<Window>();
    Window* window = record.get();
    window->shell = this;
    window->config = config;

    // One content manager per web view: the message handler learns the window from the
    // manager the message came through.
    window->content = adopt(webkit_user_content_manager_new());
    // The bridge script goes only into top frames whose URL matches the page origin.
    const std::string origin_pattern = std::string(kPageOrigin) + "/*";
    const char* allow[] = {origin_pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(kPageBridgeScript.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(window->content.get(), script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        window->content.get(), kMessageChannel, nullptr);
    g_signal_connect(window->content.get(), "script-message-with-reply-received::sayloom",
                     G_CALLBACK(&Callbacks::script_message), window);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                              "user-content-manager", window->content.get(),
                                              "settings", settings_, "is-controlled-by-automation",
                                              gboolean(options_.automation), nullptr));
    window->view = WEBKIT_WEB_VIEW(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Callbacks::decide_policy), window);
    g_signal_connect(view, "create", G_CALLBACK(&Callbacks::create_view), window);
    g_signal_connect(view, "permission-request", G_CALLBACK(&Callbacks::permission_request),
                     window);
    if (options_.automation) {
      g_signal_connect(view, "close", G_CALLBACK(&Callbacks::view_close), window);
    }

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window->window = GTK_WINDOW(widget);
    gtk_window_set_title(window->window, config.title.c_str());
    // Sizes are in logical pixels: 799.6 becomes 800, and anything below 1 becomes 1.
    const int width = std::max(1, round_to_int(config.size.width));
    const int height = std::max(1, round_to_int(config.size.height));
    gtk_window_set_default_size(window->window, width, height);
    // A window that is not resizable ignores min_size, since its fixed size already bounds it.
    if (!config.resizable) {
      fix_size(window->window, width, height);
    } else if (config.min_size) {
      GdkGeometry geometry{};
      geometry.min_width = std::max(1, round_to_int(config.min_size->width));
      geometry.min_height = std::max(1, round_to_int(config.min_size->height));
      gtk_window_set_geometry_hints(window->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(window->window, config.decorations);
    gtk_window_set_keep_above(window->window, config.always_on_top);
    // skip_taskbar also hides the window from the pager.
    gtk_window_set_skip_taskbar_hint(window->window, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(window->window, config.skip_taskbar);
    if (!config.focusable) {
      gtk_window_set_accept_focus(window->window, FALSE);
      // A utility window is not given the focus by the window manager when it appears.
      gtk_window_set_type_hint(window->window, GDK_WINDOW_TYPE_HINT_UTILITY);
    }
    // Focus on map is turned off both when focus is not wanted and when the window cannot take
    // focus.
    if (!config.focused || !config.focusable) {
      gtk_window_set_focus_on_map(window->window, FALSE);
    }
    gtk_container_add(GTK_CONTAINER(widget), view);

    g_signal_connect(widget, "delete-event", G_CALLBACK(&Callbacks::delete_event), window);
    g_signal_connect(widget, "configure-event", G_CALLBACK(&Callbacks::configure_event), window);
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(&Callbacks::focus_in), window);
    g_signal_connect(widget, "focus-out-event", G_CALLBACK(&Callbacks::focus_out), window);
    g_signal_connect(widget, "window-state-event", G_CALLBACK(&Callbacks::window_state), window);
    g_signal_connect(widget, "map-event", G_CALLBACK(&Callbacks::map_event), window);
    g_signal_connect(widget, "destroy", G_CALLBACK(&Callbacks::destroy), window);

    // The Window record moves into windows_, but window still points at the same object, which the
    // connected signals use as their data.
    windows_.emplace(config.label, std::move(record));
    creation_order_.push_back(config.label);
    {
      std::lock_guard lock(labels_mutex_);
      labels_.insert(config.label);
    }

    // The page URL is built from config.page, and loading starts before the window is shown.
    webkit_web_view_load_uri(window->view, page_url(config.page).c_str());
    gtk_widget_show(view);
    // Realised at once so that its position and monitor can be asked before it is shown.
    gtk_widget_realize(widget);
    if (config.visible) {
      gtk_widget_show(widget);
    }
    // Keyboard focus goes to the web view inside the window.
    if (config.focused && config.focusable) {
      gtk_widget_grab_focus(view);
    }
    return {};
  });
}

// The record is about to be freed, so every handler that carries it as data is disconnected first.
// The label is copied because erasing the entry from windows_ frees the config that holds it.
void WebShellGtk::on_window_destroyed(Window* window) {
  g_signal_handlers_disconnect_by_data(window->content.get(), window);
  g_signal_handlers_disconnect_by_data(window->view, window);
  g_signal_handlers_disconnect_by_data(window->window, window);
  const std::string label = window->config.label;
  {
    std::lock_guard lock(labels_mutex_);
    labels_.erase(label);
  }
  windows_.erase(label);
  std::erase(creation_order_, label);
  // Like any shell, the program ends when its last window is gone.
  if (windows_.empty() && !tearing_down_) {
    exit(0);
  }
}

// The handler receives the event by reference and may change it; delete_event reads prevent_close
// afterwards.
void WebShellGtk::report(Window& window, WindowEvent& event) {
  if (window_event_handler_) {
    window_event_handler_(window.config.label, event);
  }
}

// Callable from any thread: it reads the label mirror under its mutex rather than windows_.
bool WebShellGtk::has_window(std::string_view label) {
  std::lock_guard lock(labels_mutex_);
  return labels_.contains(label);
}

// Showing a hidden window with a known position moves it there right after it is shown, and flags
// the move so map_event repeats it, since the window manager may place the window itself when
// mapping it. Showing a visible window does nothing.
std::expected<void, std::string> WebShellGtk::show(std::string_view label) {
  return with_window<void>(label, [](Window& w) -> std::expected<void, std::string> {
    if (!gtk_widget_get_visible(GTK_WIDGET(w.window))) {
      w.move_after_map = w.position.has_value();
      gtk_widget_show(GTK_WIDGET(w.window));
      if (w.position) {
        const int s = scale_of(w.window);
        gtk_window_move(w.window, to_logical(w.position->x, s), to_logical(w.position->y, s));
      }
    }
    return {};
  });
}

// The position is saved in physical pixels before hiding, so show() and current_monitor can use
// it. If a move is still pending, the stored target is kept instead of GTK's stale position.
std::expected<void, std::string> WebShellGtk::hide(std::string_view label) {
  return with_window<void>(label, [](Window& w) -> std::expected<void, std::string> {
    if (gtk_widget_get_visible(GTK_WIDGET(w.window))) {
      if (!w.move_after_map) {
        gint x = 0;
        gint y = 0;
        gtk_window_get_position(w.window, &x, &y);
        const int s = scale_of(w.window);
        w.position = PhysicalPosition{x * s, y * s};
      }
      gtk_widget_hide(GTK_WIDGET(w.window));
    }
    return {};
  });
}

// Focusing a hidden window does nothing and still succeeds.
std::expected<void, std::string> WebShellGtk::set_focus(std::string_view label) {
  return with_window<void>(label, [](Window& w) -> std::expected<void, std::string> {
    if (!gtk_widget_get_visible(GTK_WIDGET(w.window))) {
      return {};
    }
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.window));
    // A real server time stamp: window managers refuse focus requests stamped "now".
    guint32 time = gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)
                       ? gdk_x11_get_server_time(gdk_window)
                       : GDK_CURRENT_TIME;
    gtk_window_present_with_time(w.window, time);
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
    return {};
  });
}

// Minimising and restoring are requests to the window manager; is_minimized reflects them only
// after a window-state event arrives.
std::expected<void, std::string> WebShellGtk::minimize(std::string_view label) {
  return with_window<void>(label, [](Window& w) -> std::expected<void, std::string> {
    gtk_window_iconify(w.window);
    return {};
  });
}

std::expected<void, std::string> WebShellGtk::unminimize(std::string_view label) {
  return with_window<void>(label, [](Window& w) -> std::expected<void, std::string> {
    gtk_window_deiconify(w.window);
    return {};
  });
}

std::expected<bool, std::string> WebShellGtk::is_minimized(std::string_view label) {
  return with_window<bool>(label, [](Window& w) -> std::expected<bool, std::string> {
    return (w.state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

std::expected<bool, std::string> WebShellGtk::is_maximized(std::string_view label) {
  return with_window<bool>(label, [](Window& w) -> std::expected<bool, std::string> {
    return gtk_window_is_maximized(w.window) != FALSE;
  });
}

std::expected<bool, std::string> WebShellGtk::is_visible(std::string_view label) {
  return with_window<bool>(label, [](Window& w) -> std::expected<bool, std::string> {
    return gtk_widget_get_visible(GTK_WIDGET(w.window)) != FALSE;
  });
}

std::expected<void, std::string> WebShellGtk::set_always_on_top(std::string_view label,
                                                                bool on_top) {
  return with_window<void>(label, [on_top](Window& w) -> std::expected<void, std::string> {
    gtk_window_set_keep_above(w.window, on_top);
    return {};
  });
}

// Sizes must be finite and at least 1. Physical sizes are divided by the scale before rounding:
// 1601x900 at scale 2 gives 800.5x450, rounded to 801x450. A window that is not resizable also
// gets its fixed hints moved, since otherwise they would hold it at the old size.
std::expected<void, std::string> WebShellGtk::set_size(std::string_view label, WindowSize size) {
  return with_window<void>(label, [size](Window& w) -> std::expected<void, std::string> {
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width < 1 ||
        size.height < 1) {
      return std::unexpected(std::string("invalid window size"));
    }
    double width = size.width;
    double height = size.height;
    if (size.unit == WindowSize::Unit::Physical) {
      const int s = scale_of(w.window);
      width /= s;
      height /= s;
    }
    const int lw = std::max(1, round_to_int(width));
    const int lh = std::max(1, round_to_int(height));
    if (!w.config.resizable) {
      fix_size(w.window, lw, lh);
    }
    gtk_window_resize(w.window, lw, lh);
    return {};
  });
}

// The position is stored even for a visible window; a hidden window is also flagged so that
// map_event repeats the move.
std::expected<void, std::string> WebShellGtk::set_position(std::string_view label,
                                                           PhysicalPosition position) {
  return with_window<void>(label, [position](Window& w) -> std::expected<void, std::string> {
    const int s = scale_of(w.window);
    gtk_window_move(w.window, to_logical(position.x, s), to_logical(position.y, s));
    w.position = position;
    if (!gtk_widget_get_visible(GTK_WIDGET(w.window))) {
      w.move_after_map = true;
    }
    return {};
  });
}

// When the window is visible and no move is pending, GTK's position is used and cached. Otherwise
// the cached position is returned, falling back to GTK's value for a window that has never had
// one.
std::expected<PhysicalPosition, std::string> WebShellGtk::outer_position(std::string_view label) {
  return with_window<PhysicalPosition>(
      label, [](Window& w) -> std::expected<PhysicalPosition, std::string> {
        if (gtk_widget_get_visible(GTK_WIDGET(w.window)) && !w.move_after_map) {
          gint x = 0;
          gint y = 0;
          gtk_window_get_position(w.window, &x, &y);
          const int s = scale_of(w.window);
          w.position = PhysicalPosition{x * s, y * s};
        }
        if (w.position) {
          return *w.position;
        }
        gint x = 0;
        gint y = 0;
        gtk_window_get_position(w.window, &x, &y);
        const int s = scale_of(w.window);
        return PhysicalPosition{x * s, y * s};
      });
}

// The window's size from GTK, scaled to physical pixels; negative values clamp to 0.
std::expected<PhysicalSize, std::string> WebShellGtk::inner_size(std::string_view label) {
  return with_window<PhysicalSize>(
      label, [](Window& w) -> std::expected<PhysicalSize, std::string> {
        gint width = 0;
        gint height = 0;
        gtk_window_get_size(w.window, &width, &height);
        const int s = scale_of(w.window);
        return PhysicalSize{uint32_t(std::max(0, width * s)), uint32_t(std::max(0, height * s))};
      });
}

std::expected<double, std::string> WebShellGtk::scale_factor(std::string_view label) {
  return with_window<double>(label, [](Window& w) -> std::expected<double, std::string> {
    return double(scale_of(w.window));
  });
}

// Returns an empty optional, not an error, when no monitor is found.
std::expected<std::optional<Monitor>, std::string> WebShellGtk::current_monitor(
    std::string_view label) {
  return with_window<std::optional<Monitor>>(
      label, [](Window& w) -> std::expected<std::optional<Monitor>, std::string> {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
        GdkMonitor* monitor = nullptr;
        if (w.position && !gtk_widget_get_visible(GTK_WIDGET(w.window))) {
          // A hidden window is where it will appear again.
          const int s = scale_of(w.window);
          monitor = gdk_display_get_monitor_at_point(display, to_logical(w.position->x, s),
                                                     to_logical(w.position->y, s));
        } else if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.window))) {
          monitor = gdk_display_get_monitor_at_window(display, gdk_window);
        }
        if (monitor == nullptr) {
          return std::optional<Monitor>();
        }
        return std::optional<Monitor>(to_monitor(monitor));
      });
}

std::expected<std::optional<Monitor>, std::string> WebShellGtk::primary_monitor() {
  return ui_->call<std::optional<Monitor>>(
      []() -> std::expected<std::optional<Monitor>, std::string> {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) {
          return std::unexpected(std::string("no display"));
        }
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        // Xvfb and some window managers name no primary monitor: the first one stands in.
        if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
          monitor = gdk_display_get_monitor(display, 0);
        }
        if (monitor == nullptr) {
          return std::optional<Monitor>();
        }
        return std::optional<Monitor>(to_monitor(monitor));
      });
}

// Monitors in GDK's index order; null entries are skipped.
std::expected<std::vector<Monitor>, std::string> WebShellGtk::available_monitors() {
  return ui_->call<std::vector<Monitor>>([]() -> std::expected<std::vector<Monitor>, std::string> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
      return std::unexpected(std::string("no display"));
    }
    std::vector<Monitor> monitors;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
        monitors.push_back(to_monitor(monitor));
      }
    }
    return monitors;
  });
}

// Calls the page's emit function body with name and payload as its two string arguments. The call
// completes in on_javascript_done, which ignores the result.
void WebShellGtk::deliver_event(Window& window, const std::string& event,
                                const std::string& payload) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "name", "s", event.c_str());
  g_variant_dict_insert(&arguments, "payload", "s", payload.c_str());
  webkit_web_view_call_async_javascript_function(
      window.view, kEmitEventBody.data(), gssize(kEmitEventBody.size()),
      g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, &on_javascript_done, nullptr);
}

// The text is checked on the calling thread, so bad text fails at once. Delivery is posted, so it
// reaches each window after tasks posted earlier, replies included. Because windows_ is read when
// the task runs, windows created after this call but before the task runs also receive the event.
std::expected<void, std::string> WebShellGtk::emit(std::string_view event,
                                                   std::string payload_json) {
  std::string name(event);
  if (!is_valid_utf8(name) || !is_valid_utf8(payload_json)) {
    return std::unexpected(std::string("event text is not valid UTF-8"));
  }
  ui_->post([this, name = std::move(name), payload = std::move(payload_json)] {
    for (auto& [label, window] : windows_) {
      deliver_event(*window, name, payload);
    }
  });
  return {};
}

std::expected<void, std::string> WebShellGtk::emit_to(std::string_view label,
                                                      std::string_view event,
                                                      std::string payload_json) {
  std::string name(event);
  if (!is_valid_utf8(name) || !is_valid_utf8(payload_json)) {
    return std::unexpected(std::string("event text is not valid UTF-8"));
  }
  // This check uses the label mirror and can pass for a window that is destroyed before the task
  // runs; the task looks the window up again and then drops the event without a report.
  if (!has_window(label)) {
    return std::unexpected("window not found: " + std::string(label));
  }
  ui_->post([this, target = std::string(label), name = std::move(name),
             payload = std::move(payload_json)] {
    if (Window* window = find(target)) {
      deliver_event(*window, name, payload);
    }
  });
  return {};
}

// Posts without waiting; the task is dropped once the queue is closed.
void WebShellGtk::post_to_ui(std::move_only_function<void()> task) {
  ui_->post(std::move(task));
}

void WebShellGtk::spawn_async(std::move_only_function<void()> task) {
  async_pool_.submit(std::move(task));
}

void WebShellGtk::spawn_blocking(std::move_only_function<void()> task) {
  blocking_pool_.submit(std::move(task));
}

std::expected<std::filesystem::path, std::string> WebShellGtk::local_data_dir() {
  return local_app_data_folder(config_.identifier);
}

// After the loop ends, run() also closes the UI queue, so tasks posted afterwards are dropped.
int WebShellGtk::run() {
  // The flag is tested between iterations and exit() wakes the context, so an exit asked
  // for at any moment (even before the loop starts) ends it.
  while (!exit_requested_.load()) {
    g_main_context_iteration(nullptr, TRUE);
  }
  // The program ends the process as soon as the loop is over, without destroying the shell:
  // the tray goes now, so that its icon file leaves the user's runtime folder with it.
  tray_.reset();
  ui_->close();
  return exit_code_.load();
}

// Callable from any thread: the atomics carry the code and the request, and the wakeup interrupts
// a blocking iteration in run(). Of several calls, the last one made before run() checks the flag
// sets the code.
void WebShellGtk::exit(int code) {
  exit_code_.store(code);
  exit_requested_.store(true);
  g_main_context_wakeup(nullptr);
}

// Grants the one-time foreign navigation pass before loading, so decide_policy allows the load at
// base_url; any error from with_window is discarded.
void WebShellGtk::load_foreign_html_for_testing(std::string_view label, std::string html,
                                                std::string base_url) {
  (void)with_window<void>(label,
                          [this, html = std::move(html), base_url = std::move(base_url)](
                              Window& w) -> std::expected<void, std::string> {
                            foreign_navigation_allowed_ = base_url;
                            webkit_web_view_load_html(w.view, html.c_str(), base_url.c_str());
                            return {};
                          });
}

}  // namespace sayloom::platform
