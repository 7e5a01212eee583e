#include "platform/linux/automation_atspi.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>

#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_windows.h"

namespace {

// The main context libatspi's connections are attached to; set before libatspi connects.
std::atomic<GMainContext*> atspi_context{nullptr};
// How many connections went through the definition below (0: it did not take libatspi's place).
std::atomic<int> atspi_setups{0};

}  // namespace

// libatspi opens a private connection to each program it talks to and attaches it to
// g_main_context_default() (handle_get_bus_address in atspi-misc.c, 2.46 up to at least
// 2.56), whatever main context it was given. In the program that context is the GTK main
// loop's, on the UI thread: the UI thread then reads and dispatches the replies that the
// runtime worker is waiting for inside libatspi, so a call that was answered in a millisecond
// runs into its time-out (the field reads as gone, or the focus as unreadable), and libatspi's
// cache is updated on two threads at once. This definition takes the place of libatspi's own
// (the executables export it, see the CMake rules of platform_automation) and hands every
// connection on with the worker's own context instead of the default one.
extern "C" __attribute__((visibility("default"))) void atspi_dbus_connection_setup_with_g_main(
    DBusConnection* connection, GMainContext* context) {
  using Setup = void (*)(DBusConnection*, GMainContext*);
  static const Setup libatspi_setup =
      reinterpret_cast<Setup>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
  GMainContext* own = atspi_context.load();
  if (own != nullptr && (context == nullptr || context == g_main_context_default())) {
    context = own;
  }
  atspi_setups.fetch_add(1);
  if (libatspi_setup != nullptr) {
    libatspi_setup(connection, context);
  }
}

namespace sayloom::platform {
namespace {

template <typename T>
struct AtspiUnref {
  void operator()(T* object) const {
    if (object != nullptr) {
      g_object_unref(object);
    }
  }
};
template <typename T>
using AtspiRef = std::unique_ptr<T, AtspiUnref<T>>;

// A GError out-parameter that frees what it caught.
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { clear(); }
  GError** out() {
    clear();
    return &error_;
  }
  bool failed() const { return error_ != nullptr; }
  std::string text() const { return error_ != nullptr ? error_->message : "unknown error"; }
  void clear() {
    if (error_ != nullptr) {
      g_error_free(error_);
      error_ = nullptr;
    }
  }

 private:
  GError* error_ = nullptr;
};

// Takes ownership of a string that libatspi allocated.
std::string take_string(gchar* value) {
  if (value == nullptr) {
    return std::string();
  }
  std::string text = sanitize_utf8(value);
  g_free(value);
  return text;
}

class AtspiElement final : public Element {
 public:
  explicit AtspiElement(AtspiAccessible* accessible) : accessible_(accessible) {}
  AtspiElement(AtspiAccessible* accessible, AtspiAccessible* parent, int index, int siblings)
      : accessible_(accessible), parent_(parent), index_(index), siblings_(siblings) {
    if (parent != nullptr) {
      g_object_ref(parent);
    }
  }

  AtspiAccessible* get() const { return accessible_.get(); }
  AtspiAccessible* parent() const { return parent_.get(); }
  int index() const { return index_; }
  int siblings() const { return siblings_; }

 private:
  AtspiRef<AtspiAccessible> accessible_;
  // Known when the element was reached by walking down from its parent: the next sibling is
  // then one call away instead of three.
  AtspiRef<AtspiAccessible> parent_;
  int index_ = -1;
  int siblings_ = 0;
};

const AtspiElement* cast(const Element& element) {
  return dynamic_cast<const AtspiElement*>(&element);
}

std::unexpected<std::string> failure(std::string text) {
  return std::unexpected(std::move(text));
}

// A call that the other program (or the bus) answered with an error. Said on standard error, so
// that a user's report names the call and the reason, which the message shown in the page
// cannot; returned as the result's error.
std::unexpected<std::string> call_failed(const char* call, const ErrorSlot& error) {
  std::fprintf(stderr, "sayloom: accessibility call %s failed: %s\n", call, error.text().c_str());
  return std::unexpected(error.text());
}

const char* kForeign = "element of another backend";
const char* kNotConnected = "accessibility not initialised";

// The element's Text interface: a null reference when it has none.
AutomationResult<AtspiRef<AtspiText>> text_interface(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  return AtspiRef<AtspiText>(atspi_accessible_get_text_iface(item->get()));
}

std::string bus_name_of(AtspiAccessible* accessible) {
  AtspiApplication* app = accessible->parent.app;
  if (app == nullptr || app->bus_name == nullptr) {
    return std::string();
  }
  return app->bus_name;
}

std::string path_of(AtspiAccessible* accessible) {
  return accessible->parent.path != nullptr ? accessible->parent.path : "";
}

bool has_state(AtspiAccessible* accessible, AtspiStateType state) {
  AtspiRef<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
  return states != nullptr && atspi_state_set_contains(states.get(), state);
}

// An element answers only while its program runs and the object still exists: a role read is a
// round trip to the program, and the state set says DEFUNCT once the toolkit dropped the object.
AutomationResult<AtspiRole> live_role(AtspiAccessible* accessible) {
  ErrorSlot error;
  AtspiRole role = atspi_accessible_get_role(accessible, error.out());
  if (error.failed()) {
    return call_failed("GetRole", error);
  }
  if (role == ATSPI_ROLE_INVALID) {
    return failure("invalid role");
  }
  if (has_state(accessible, ATSPI_STATE_DEFUNCT)) {
    return failure("defunct");
  }
  return role;
}

// The element's states, once it is known to be still there. libatspi gives no error for this
// read: no set at all means the program did not answer.
AutomationResult<AtspiRef<AtspiStateSet>> live_states(AtspiAccessible* accessible) {
  AtspiRef<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
  if (states == nullptr) {
    std::fprintf(stderr, "sayloom: accessibility call GetState got no answer\n");
    return failure("no state set");
  }
  if (atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT)) {
    return failure("defunct");
  }
  return states;
}

AutomationResult<int> child_count(AtspiAccessible* accessible) {
  ErrorSlot error;
  int count = atspi_accessible_get_child_count(accessible, error.out());
  if (error.failed()) {
    return call_failed("GetChildCount", error);
  }
  return count < 0 ? 0 : count;
}

AtspiRef<AtspiAccessible> child_at(AtspiAccessible* accessible, int index) {
  ErrorSlot error;
  AtspiRef<AtspiAccessible> child(
      atspi_accessible_get_child_at_index(accessible, index, error.out()));
  if (error.failed()) {
    return nullptr;
  }
  return child;
}

// The element with the FOCUSED state inside `root`, by a bounded depth-first walk; used when the
// toolkit does not offer the Collection interface.
AtspiRef<AtspiAccessible> find_focused_by_walk(AtspiAccessible* root) {
  std::vector<AtspiRef<AtspiAccessible>> stack;
  g_object_ref(root);
  stack.emplace_back(root);
  int visited = 0;
  while (!stack.empty() && visited < 4000) {
    AtspiRef<AtspiAccessible> current = std::move(stack.back());
    stack.pop_back();
    ++visited;
    if (has_state(current.get(), ATSPI_STATE_FOCUSED)) {
      return current;
    }
    auto count = child_count(current.get());
    for (int i = count.value_or(0) - 1; i >= 0; --i) {
      if (auto child = child_at(current.get(), i)) {
        stack.push_back(std::move(child));
      }
    }
  }
  return nullptr;
}

AtspiRef<AtspiAccessible> find_focused(AtspiAccessible* frame) {
  AtspiRef<AtspiCollection> collection(atspi_accessible_get_collection_iface(frame));
  if (collection != nullptr) {
    AtspiRef<AtspiStateSet> states(atspi_state_set_new(nullptr));
    atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
    AtspiRef<AtspiMatchRule> rule(atspi_match_rule_new(
        states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
        ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
    ErrorSlot error;
    GArray* matches = atspi_collection_get_matches(
        collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, error.out());
    if (!error.failed() && matches != nullptr) {
      AtspiRef<AtspiAccessible> found;
      for (guint i = 0; i < matches->len; ++i) {
        auto* match = g_array_index(matches, AtspiAccessible*, i);
        if (i == 0) {
          found.reset(match);
        } else if (match != nullptr) {
          g_object_unref(match);
        }
      }
      g_array_free(matches, TRUE);
      if (found != nullptr) {
        return found;
      }
    } else if (matches != nullptr) {
      g_array_free(matches, TRUE);
    }
  }
  return find_focused_by_walk(frame);
}

}  // namespace

std::int32_t control_type_for_role(int role, bool multi_line) {
  namespace ct = control_type;
  switch (static_cast<AtspiRole>(role)) {
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_EDITBAR:
      return multi_line ? ct::kDocument : ct::kEdit;
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
    case ATSPI_ROLE_DOCUMENT_PRESENTATION:
    case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
    case ATSPI_ROLE_TERMINAL:
      return ct::kDocument;
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
      return ct::kButton;
    case ATSPI_ROLE_CHECK_BOX:
      return ct::kCheckBox;
    case ATSPI_ROLE_COMBO_BOX:
      return ct::kComboBox;
    case ATSPI_ROLE_LINK:
      return ct::kHyperlink;
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
      return ct::kImage;
    case ATSPI_ROLE_LIST_ITEM:
      return ct::kListItem;
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
      return ct::kList;
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
      return ct::kMenu;
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
      return ct::kMenuItem;
    case ATSPI_ROLE_RADIO_BUTTON:
      return ct::kRadioButton;
    case ATSPI_ROLE_SCROLL_BAR:
      return ct::kScrollBar;
    case ATSPI_ROLE_SPIN_BUTTON:
      return ct::kSpinner;
    case ATSPI_ROLE_PAGE_TAB_LIST:
      return ct::kTab;
    case ATSPI_ROLE_PAGE_TAB:
      return ct::kTabItem;
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_PARAGRAPH:
      return ct::kText;
    case ATSPI_ROLE_TOOL_BAR:
      return ct::kToolBar;
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
      return ct::kTree;
    case ATSPI_ROLE_TREE_ITEM:
      return ct::kTreeItem;
    case ATSPI_ROLE_TABLE:
      return ct::kTable;
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
      return ct::kWindow;
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_VIEWPORT:
    case ATSPI_ROLE_SPLIT_PANE:
    case ATSPI_ROLE_ROOT_PANE:
    case ATSPI_ROLE_LAYERED_PANE:
      return ct::kPane;
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_FORM:
      return ct::kGroup;
    default:
      return ct::kCustom;
  }
}

std::expected<std::string, ProcessPathError> linux_process_image_path(ProcessId process) {
  std::string folder = "/proc/" + std::to_string(process);
  struct stat info {};
  if (process == 0 || stat(folder.c_str(), &info) != 0) {
    return std::unexpected(ProcessPathError::kOpenFailed);
  }
  std::string link = folder + "/exe";
  std::string buffer(PATH_MAX, '\0');
  while (true) {
    ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0) {
      // Another user's process, or one that ended meanwhile, cannot be opened at all.
      if (errno == EACCES || errno == EPERM || errno == ESRCH) {
        return std::unexpected(ProcessPathError::kOpenFailed);
      }
      return std::unexpected(ProcessPathError::kQueryFailed);
    }
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return sanitize_utf8(buffer);
    }
    if (buffer.size() >= 32768) {
      return std::unexpected(ProcessPathError::kQueryFailed);
    }
    buffer.resize(buffer.size() * 2);
  }
}

AutomationAtspi::AutomationAtspi() = default;

AutomationAtspi::~AutomationAtspi() {
  if (context_ != nullptr) {
    drain_events();
    // libatspi keeps its bus connection attached to this context for the rest of the process;
    // the context is therefore kept alive (one small object) rather than freed under it.
  }
}

std::expected<void, AutomationInitError> AutomationAtspi::initialize() {
  if (connected()) {
    return {};
  }
  const bool first = context_ == nullptr;
  if (first) {
    // The toolkit's main loop runs on another thread; libatspi's connections must not be
    // dispatched there while this thread calls into it. Known before libatspi connects, so
    // that not even its first connection is attached to the default context.
    context_ = g_main_context_new();
    atspi_context.store(context_);
  }
  int status = atspi_init();
  if (status != 0 && status != 1) {
    return std::unexpected(AutomationInitError::kAccessibilityUnavailable);
  }
  if (first) {
    atspi_set_main_context(context_);
    // libatspi waits up to 15 s for a program that started less than 15 s ago. Registration,
    // re-find and delivery each have three seconds, so no single call may wait that long for a
    // program that hangs.
    atspi_set_timeout(1500, 2500);
    if (atspi_setups.load() == 0) {
      std::fprintf(stderr,
                   "sayloom: libatspi's connections stay on the UI thread's main context; "
                   "reading other programs' fields may fail at random\n");
    }
  }
  AtspiRef<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (desktop == nullptr || !child_count(desktop.get())) {
    return std::unexpected(AutomationInitError::kAccessibilityUnavailable);
  }
  auto connection = X11Connection::open();
  if (connection == nullptr) {
    return std::unexpected(AutomationInitError::kAutomationUnavailable);
  }
  windows_ = std::make_unique<X11Windows>(std::move(connection));
  return {};
}

void AutomationAtspi::drain_events() {
  while (g_main_context_iteration(context_, FALSE)) {
  }
}

AutomationResult<ElementPtr> AutomationAtspi::focused_element() {
  if (!connected()) {
    return failure(kNotConnected);
  }
  drain_events();
  auto window = windows_->active_window();
  if (!window) {
    return failure("no active window");
  }
  auto pid = windows_->process_id(*window);
  if (!pid) {
    return failure("active window has no process");
  }
  std::string title = windows_->title(*window);

  AtspiRef<AtspiAccessible> desktop(atspi_get_desktop(0));
  auto apps = child_count(desktop.get());
  if (!apps) {
    return failure(apps.error());
  }
  // The frame of the active window: the ACTIVE one with the window's title, else an ACTIVE
  // one, else one with the title (without a window manager two frames can be ACTIVE at once,
  // and the toolkit may not have marked the frame yet).
  AtspiRef<AtspiAccessible> chosen;
  int chosen_score = 0;
  for (int i = 0; i < *apps; ++i) {
    auto app = child_at(desktop.get(), i);
    if (app == nullptr) {
      continue;
    }
    ErrorSlot error;
    guint app_pid = atspi_accessible_get_process_id(app.get(), error.out());
    if (error.failed() || app_pid != *pid) {
      continue;
    }
    auto frames = child_count(app.get());
    for (int j = 0; j < frames.value_or(0); ++j) {
      auto frame = child_at(app.get(), j);
      if (frame == nullptr) {
        continue;
      }
      ErrorSlot name_error;
      bool titled = take_string(atspi_accessible_get_name(frame.get(), name_error.out())) == title;
      int score = (has_state(frame.get(), ATSPI_STATE_ACTIVE) ? 2 : 0) + (titled ? 1 : 0);
      if (score > chosen_score) {
        chosen = std::move(frame);
        chosen_score = score;
      }
    }
  }
  if (chosen == nullptr) {
    return failure("no accessible frame for the active window");
  }
  auto focused = find_focused(chosen.get());
  if (focused == nullptr) {
    return failure("no focused element");
  }
  return std::make_unique<AtspiElement>(focused.release());
}

AutomationResult<bool> AutomationAtspi::same_element(const Element& a, const Element& b) {
  const auto* first = cast(a);
  const auto* second = cast(b);
  if (first == nullptr || second == nullptr) {
    return failure(kForeign);
  }
  std::string bus = bus_name_of(first->get());
  if (bus.empty() || bus_name_of(second->get()).empty()) {
    return failure("element without application");
  }
  return bus == bus_name_of(second->get()) && path_of(first->get()) == path_of(second->get());
}

AutomationResult<ProcessId> AutomationAtspi::process_id(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  if (!connected()) {
    return failure(kNotConnected);
  }
  drain_events();
  auto role = live_role(item->get());
  if (!role) {
    return failure(role.error());
  }
  std::string bus = bus_name_of(item->get());
  auto cached = bus_pids_.find(bus);
  if (cached != bus_pids_.end()) {
    return cached->second;
  }
  ErrorSlot error;
  guint pid = atspi_accessible_get_process_id(item->get(), error.out());
  if (error.failed() || pid == 0 || pid == static_cast<guint>(-1)) {
    return error.failed() ? call_failed("GetConnectionUnixProcessID", error)
                          : failure("no process id");
  }
  bus_pids_.emplace(bus, pid);
  return static_cast<ProcessId>(pid);
}

AutomationResult<std::int32_t> AutomationAtspi::control_type(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  auto role = live_role(item->get());
  if (!role) {
    return failure(role.error());
  }
  return control_type_for_role(*role, has_state(item->get(), ATSPI_STATE_MULTI_LINE));
}

AutomationResult<std::string> AutomationAtspi::name(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  ErrorSlot error;
  std::string value = take_string(atspi_accessible_get_name(item->get(), error.out()));
  if (error.failed()) {
    return call_failed("GetName", error);
  }
  return value;
}

AutomationResult<std::string> AutomationAtspi::automation_id(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  ErrorSlot error;
  std::string value = take_string(atspi_accessible_get_accessible_id(item->get(), error.out()));
  if (error.failed()) {
    // Toolkits that predate accessible ids answer the property read with an error: that means
    // "no id", unless the element itself is gone.
    auto role = live_role(item->get());
    if (!role) {
      return failure(role.error());
    }
    return std::string();
  }
  return value;
}

AutomationResult<std::string> AutomationAtspi::class_name(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  ErrorSlot error;
  std::string value = take_string(atspi_accessible_get_toolkit_name(item->get(), error.out()));
  if (error.failed()) {
    return call_failed("GetToolkitName", error);
  }
  return value;
}

AutomationResult<bool> AutomationAtspi::is_password(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  auto role = live_role(item->get());
  if (!role) {
    return failure(role.error());
  }
  return *role == ATSPI_ROLE_PASSWORD_TEXT;
}

AutomationResult<bool> AutomationAtspi::is_enabled(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  auto states = live_states(item->get());
  if (!states) {
    return failure(states.error());
  }
  return atspi_state_set_contains(states->get(), ATSPI_STATE_ENABLED) != 0;
}

AutomationResult<bool> AutomationAtspi::is_keyboard_focusable(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  auto states = live_states(item->get());
  if (!states) {
    return failure(states.error());
  }
  return atspi_state_set_contains(states->get(), ATSPI_STATE_FOCUSABLE) != 0;
}

AutomationResult<std::optional<bool>> AutomationAtspi::value_read_only(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  auto states = live_states(item->get());
  if (!states) {
    return failure(states.error());
  }
  bool editable = atspi_state_set_contains(states->get(), ATSPI_STATE_EDITABLE) != 0;
  AtspiRef<AtspiEditableText> editable_text(atspi_accessible_get_editable_text_iface(item->get()));
  if (editable_text == nullptr && !editable) {
    return std::optional<bool>();
  }
  return std::optional<bool>(!editable);
}

AutomationResult<Rect> AutomationAtspi::bounding_rect(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  AtspiRef<AtspiComponent> component(atspi_accessible_get_component_iface(item->get()));
  if (component == nullptr) {
    return failure("no component interface");
  }
  ErrorSlot error;
  AtspiRect* extents =
      atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, error.out());
  if (error.failed() || extents == nullptr) {
    g_free(extents);
    return failure(error.text());
  }
  Rect rect{extents->x, extents->y, extents->x + extents->width, extents->y + extents->height};
  g_free(extents);
  return rect;
}

AutomationResult<void> AutomationAtspi::set_focus(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  // A field that has the focus already is left alone: GTK selects the whole text of an entry
  // that is given the focus (gtk-entry-select-on-focus).
  if (has_state(item->get(), ATSPI_STATE_FOCUSED)) {
    return {};
  }
  AtspiRef<AtspiComponent> component(atspi_accessible_get_component_iface(item->get()));
  if (component == nullptr) {
    return failure("no component interface");
  }
  ErrorSlot error;
  gboolean done = atspi_component_grab_focus(component.get(), error.out());
  if (error.failed()) {
    return call_failed("GrabFocus", error);
  }
  if (!done) {
    return failure("focus refused");
  }
  return {};
}

AutomationResult<std::string> AutomationAtspi::text(const Element& element) {
  auto text = text_interface(element);
  if (!text) {
    return failure(text.error());
  }
  if (*text == nullptr) {
    return failure("no text interface");
  }
  ErrorSlot error;
  gint count = atspi_text_get_character_count(text->get(), error.out());
  if (error.failed()) {
    return call_failed("GetCharacterCount", error);
  }
  std::string value = take_string(atspi_text_get_text(text->get(), 0, count, error.out()));
  if (error.failed()) {
    return call_failed("GetText", error);
  }
  return value;
}

AutomationResult<std::optional<Caret>> AutomationAtspi::caret(const Element& element) {
  auto text = text_interface(element);
  if (!text) {
    return failure(text.error());
  }
  if (*text == nullptr) {
    return std::optional<Caret>();
  }
  ErrorSlot error;
  gint offset = atspi_text_get_caret_offset(text->get(), error.out());
  if (error.failed()) {
    return call_failed("GetCaretOffset", error);
  }
  if (offset < 0) {
    return std::optional<Caret>();
  }
  gint selections = atspi_text_get_n_selections(text->get(), error.out());
  if (error.failed()) {
    return call_failed("GetNSelections", error);
  }
  return std::optional<Caret>(Caret{.offset = offset, .selection = selections > 0});
}

AutomationResult<void> AutomationAtspi::place_caret(const Element& element, std::int32_t offset) {
  auto text = text_interface(element);
  if (!text) {
    return failure(text.error());
  }
  if (*text == nullptr) {
    return failure("no text interface");
  }
  // GTK's entries and text views collapse the selection when the caret is set.
  ErrorSlot error;
  gboolean done = atspi_text_set_caret_offset(text->get(), offset, error.out());
  if (error.failed()) {
    return call_failed("SetCaretOffset", error);
  }
  if (!done) {
    return failure("caret refused");
  }
  return {};
}

AutomationResult<std::vector<ElementPtr>> AutomationAtspi::top_level_windows() {
  if (!connected()) {
    return failure(kNotConnected);
  }
  drain_events();
  AtspiRef<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (desktop == nullptr) {
    return failure("no desktop");
  }
  auto apps = child_count(desktop.get());
  if (!apps) {
    return failure(apps.error());
  }
  std::vector<ElementPtr> windows;
  for (int i = 0; i < *apps; ++i) {
    // Programs come and go while the list is read; one that left meanwhile has no windows.
    auto app = child_at(desktop.get(), i);
    if (app == nullptr) {
      continue;
    }
    auto count = child_count(app.get());
    for (int j = 0; j < count.value_or(0); ++j) {
      if (auto window = child_at(app.get(), j)) {
        windows.push_back(std::make_unique<AtspiElement>(window.release()));
      }
    }
  }
  return windows;
}

AutomationResult<ElementPtr> AutomationAtspi::first_child(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  auto count = child_count(item->get());
  if (!count) {
    return failure(count.error());
  }
  if (*count == 0) {
    return ElementPtr();
  }
  auto child = child_at(item->get(), 0);
  if (child == nullptr) {
    return failure("child unreadable");
  }
  return std::make_unique<AtspiElement>(child.release(), item->get(), 0, *count);
}

AutomationResult<ElementPtr> AutomationAtspi::next_sibling(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  AtspiRef<AtspiAccessible> parent;
  int index = item->index();
  int siblings = item->siblings();
  if (item->parent() != nullptr) {
    g_object_ref(item->parent());
    parent.reset(item->parent());
  } else {
    ErrorSlot error;
    parent.reset(atspi_accessible_get_parent(item->get(), error.out()));
    if (error.failed()) {
      return call_failed("GetParent", error);
    }
    if (parent == nullptr) {
      return ElementPtr();
    }
    index = atspi_accessible_get_index_in_parent(item->get(), error.out());
    if (error.failed() || index < 0) {
      return failure(error.failed() ? error.text() : "no index in parent");
    }
    auto count = child_count(parent.get());
    if (!count) {
      return failure(count.error());
    }
    siblings = *count;
  }
  if (index + 1 >= siblings) {
    return ElementPtr();
  }
  auto sibling = child_at(parent.get(), index + 1);
  if (sibling == nullptr) {
    return failure("sibling unreadable");
  }
  return std::make_unique<AtspiElement>(sibling.release(), parent.get(), index + 1, siblings);
}

AutomationResult<WindowId> AutomationAtspi::native_window(const Element& window) {
  if (!connected()) {
    return failure(kNotConnected);
  }
  auto pid = process_id(window);
  if (!pid) {
    return failure(pid.error());
  }
  auto title = name(window);
  if (!title) {
    return failure(title.error());
  }
  // AT-SPI does not know X window ids: the window is the one client window of the same process
  // with the same title. Two such windows cannot be told apart, so neither is chosen.
  std::optional<WindowId> found;
  for (WindowId candidate : windows_->client_windows()) {
    if (windows_->process_id(candidate) == *pid && windows_->title(candidate) == *title) {
      if (found) {
        return failure("several windows of that process have that title");
      }
      found = candidate;
    }
  }
  if (!found) {
    return failure("no window of that process has that title");
  }
  return *found;
}

std::optional<WindowId> AutomationAtspi::foreground_window() {
  if (!connected()) {
    return std::nullopt;
  }
  return windows_->active_window();
}

bool AutomationAtspi::window_exists(WindowId window) {
  return connected() && windows_->exists(window);
}

std::optional<ProcessId> AutomationAtspi::window_process_id(WindowId window) {
  if (!connected()) {
    return std::nullopt;
  }
  return windows_->process_id(window);
}

std::string AutomationAtspi::window_title(WindowId window) {
  if (!connected()) {
    return std::string();
  }
  return windows_->title(window);
}

bool AutomationAtspi::is_minimized(WindowId window) {
  return connected() && windows_->is_minimized(window);
}

void AutomationAtspi::restore_window(WindowId window) {
  if (connected()) {
    windows_->restore(window);
  }
}

void AutomationAtspi::activate_window(WindowId window) {
  if (connected()) {
    windows_->activate(window);
  }
}

ProcessId AutomationAtspi::current_process_id() {
  return static_cast<ProcessId>(getpid());
}

std::expected<std::string, ProcessPathError> AutomationAtspi::process_image_path(
    ProcessId process) {
  return linux_process_image_path(process);
}

bool AutomationAtspi::key_held() {
  return connected() && windows_->key_held();
}

}  // namespace sayloom::platform
