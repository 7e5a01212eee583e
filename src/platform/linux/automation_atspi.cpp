#include "platform/linux/automation_atspi.h"

#include <atspi/atspi-constants.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <utility>

#include "platform/linux/atspi_bus.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_windows.h"

namespace sayloom::platform {
namespace {

using namespace atspi;

constexpr char kProperties[] = "org.freedesktop.DBus.Properties";

const char* kForeign = "element of another backend";

// The most top-level windows taken from one program: a program lists only the windows it shows
// (its menus and tooltips among them while they are open), a few dozen at most.
constexpr std::size_t kFramesLimit = 256;

// The AT-SPI state set as its two 32-bit words give it.
struct States {
  std::uint64_t bits = 0;

  bool has(AtspiStateType state) const {
    const auto bit = static_cast<unsigned>(state);
    return bit < 64 && ((bits >> bit) & 1U) != 0;
  }
};

// What an element's program says of it that decisions rest on. A toolkit can change each of
// them while the element lives (GTK 3 makes an entry's role password text when its text is
// masked, and back), so each operation reads them afresh, once; outside any operation every
// read asks.
struct Facts {
  std::uint64_t operation = 0;
  std::optional<std::uint32_t> role;
  std::optional<States> states;
  std::optional<std::vector<std::string>> interfaces;
};

class AtspiElement final : public Element {
 public:
  explicit AtspiElement(ObjectRef ref) : ref_(std::move(ref)) {}
  AtspiElement(ObjectRef ref, ObjectRef parent, int index, int siblings)
      : ref_(std::move(ref)), parent_(std::move(parent)), index_(index), siblings_(siblings) {}

  const ObjectRef& ref() const { return ref_; }
  const std::optional<ObjectRef>& parent() const { return parent_; }
  int index() const { return index_; }
  int siblings() const { return siblings_; }

  // Facts of the current operation (see Facts).
  mutable Facts facts;

 private:
  ObjectRef ref_;
  // Known when the element was reached by walking down from its parent: the next sibling is
  // then one call away instead of three.
  std::optional<ObjectRef> parent_;
  int index_ = -1;
  int siblings_ = 0;
};

const AtspiElement* cast(const Element& element) {
  return dynamic_cast<const AtspiElement*>(&element);
}

// A call whose answer is one value, read with `read` once its type has been checked.
template <typename Read>
auto call_for(AtspiBus& bus, const ObjectRef& object, const char* interface, const char* method,
              GVariant* args, const char* signature, Read read, Report report = Report::kLoud)
    -> AutomationResult<decltype(read(std::declval<DBusMessageIter&>()))> {
  auto reply = bus.call(object, interface, method, args, signature, report);
  if (!reply) {
    return failure(reply.error());
  }
  DBusMessageIter iter;
  dbus_message_iter_init(reply->get(), &iter);
  return read(iter);
}

// One property of an object, read with `read` once the type of the value in the variant is
// `type`. A program that puts anything else in it is left alone for the rest of the operation,
// as one that answers a call with the wrong type is.
template <typename Read>
auto property(AtspiBus& bus, const ObjectRef& object, const char* interface, const char* name,
              const char* type, Read read, Report report = Report::kLoud)
    -> AutomationResult<decltype(read(std::declval<DBusMessageIter&>()))> {
  auto reply = bus.call(object, kProperties, "Get", g_variant_new("(ss)", interface, name), "v",
                        Report::kQuiet);
  if (!reply) {
    if (report == Report::kLoud) {
      bus.report(object.bus, name, reply.error());
    }
    return failure(reply.error());
  }
  DBusMessageIter iter;
  dbus_message_iter_init(reply->get(), &iter);
  DBusMessageIter value;
  dbus_message_iter_recurse(&iter, &value);
  if (!has_type(value, type)) {
    bus.leave_alone(object.bus);
    std::string why = std::string("a value of another type than \"") + type + "\"";
    if (report == Report::kLoud) {
      bus.report(object.bus, name, why);
    }
    return failure(std::move(why));
  }
  return read(value);
}

AutomationResult<std::string> string_property(AtspiBus& bus, const ObjectRef& object,
                                              const char* interface, const char* name,
                                              Report report = Report::kLoud) {
  auto value = property(bus, object, interface, name, "s", read_string, report);
  if (!value) {
    return failure(value.error());
  }
  return sanitize_utf8(*value);
}

AutomationResult<std::int32_t> int_property(AtspiBus& bus, const ObjectRef& object,
                                            const char* interface, const char* name,
                                            Report report = Report::kLoud) {
  return property(bus, object, interface, name, "i", read_int, report);
}

AutomationResult<States> read_states(AtspiBus& bus, const ObjectRef& object,
                                     Report report = Report::kLoud) {
  auto bits =
      call_for(bus, object, kAccessible, "GetState", nullptr, "au", read_state_bits, report);
  if (!bits) {
    return failure(bits.error());
  }
  return States{*bits};
}

AutomationResult<std::vector<ObjectRef>> children(AtspiBus& bus, const ObjectRef& object,
                                                  Report report = Report::kLoud) {
  return call_for(bus, object, kAccessible, "GetChildren", nullptr, "a(so)", read_refs, report);
}

// The applications on the desktop. The programs that are no longer among them are forgotten.
AutomationResult<std::vector<ObjectRef>> applications(AtspiBus& bus) {
  auto apps = children(bus, desktop());
  if (apps) {
    std::vector<std::string> names;
    names.reserve(apps->size());
    for (const ObjectRef& app : *apps) {
      names.push_back(app.bus);
    }
    bus.keep_only(names);
  }
  return apps;
}

// The top-level windows of an application: its children that are its own objects. A program
// that lists another program's objects among its windows would pass them off as its own, or
// show another program's window twice, which makes a search for it fail.
// Each window's title is one more call to the program, so a program is taken at its word for
// no more windows than kFramesLimit.
std::vector<ObjectRef> frames_of(AtspiBus& bus, const ObjectRef& app) {
  std::vector<ObjectRef> frames =
      children(bus, app, Report::kQuiet).value_or(std::vector<ObjectRef>());
  std::erase_if(frames, [&](const ObjectRef& frame) { return frame.bus != app.bus; });
  if (frames.size() > kFramesLimit) {
    frames.resize(kFramesLimit);
  }
  return frames;
}

AutomationResult<int> child_count(AtspiBus& bus, const ObjectRef& object) {
  auto count = int_property(bus, object, kAccessible, "ChildCount");
  if (!count) {
    return failure(count.error());
  }
  return std::max(*count, 0);
}

// The child at `index`; an error when it cannot be read or is none.
AutomationResult<ObjectRef> child_at(AtspiBus& bus, const ObjectRef& object, int index) {
  auto ref = call_for(bus, object, kAccessible, "GetChildAtIndex", g_variant_new("(i)", index),
                      "(so)", read_ref, Report::kQuiet);
  if (!ref) {
    return failure(ref.error());
  }
  if (ref->null()) {
    return failure("no child at that index");
  }
  return ref;
}

// The element's facts for the operation under way, emptied when another one began.
Facts& facts_of(const AtspiBus& bus, const AtspiElement& element) {
  if (bus.operation == 0 || element.facts.operation != bus.operation) {
    element.facts = Facts{};
    element.facts.operation = bus.operation;
  }
  return element.facts;
}

AutomationResult<std::uint32_t> role_of(AtspiBus& bus, const AtspiElement& element) {
  Facts& facts = facts_of(bus, element);
  if (!facts.role) {
    auto role = call_for(bus, element.ref(), kAccessible, "GetRole", nullptr, "u", read_uint);
    if (!role) {
      return failure(role.error());
    }
    facts.role = *role;
  }
  return *facts.role;
}

AutomationResult<States> states_of(AtspiBus& bus, const AtspiElement& element) {
  Facts& facts = facts_of(bus, element);
  if (!facts.states) {
    auto states = read_states(bus, element.ref());
    if (!states) {
      return failure(states.error());
    }
    facts.states = *states;
  }
  return *facts.states;
}

AutomationResult<bool> has_interface(AtspiBus& bus, const AtspiElement& element,
                                     const char* interface) {
  Facts& facts = facts_of(bus, element);
  if (!facts.interfaces) {
    auto names =
        call_for(bus, element.ref(), kAccessible, "GetInterfaces", nullptr, "as", read_strings);
    if (!names) {
      return failure(names.error());
    }
    facts.interfaces = std::move(*names);
  }
  return std::ranges::find(*facts.interfaces, interface) != facts.interfaces->end();
}

// Fails unless the element offers `interface`.
AutomationResult<void> need_interface(AtspiBus& bus, const AtspiElement& element,
                                      const char* interface, const char* missing) {
  auto offered = has_interface(bus, element, interface);
  if (!offered) {
    return failure(offered.error());
  }
  if (!*offered) {
    return failure(missing);
  }
  return {};
}

// A request the program may turn down; its answer says whether it did as asked.
AutomationResult<void> request(AtspiBus& bus, const ObjectRef& object, const char* interface,
                               const char* method, GVariant* args, const char* refused) {
  auto done = call_for(bus, object, interface, method, args, "b", read_bool);
  if (!done) {
    return failure(done.error());
  }
  if (!*done) {
    return failure(refused);
  }
  return {};
}
// An element answers only while its program runs and the object still exists: the state read
// is a round trip to the program, and the state set says DEFUNCT once the toolkit dropped the
// object (a path the toolkit no longer knows is answered with an error).
struct Live {
  std::uint32_t role = ATSPI_ROLE_INVALID;
  States states;
};

AutomationResult<Live> live(AtspiBus& bus, const AtspiElement& element) {
  auto role = role_of(bus, element);
  if (!role) {
    return failure(role.error());
  }
  if (*role == ATSPI_ROLE_INVALID) {
    return failure("invalid role");
  }
  auto states = states_of(bus, element);
  if (!states) {
    return failure(states.error());
  }
  if (states->has(ATSPI_STATE_DEFUNCT)) {
    return failure("defunct");
  }
  return Live{*role, *states};
}

// The element with the FOCUSED state inside `root`, by a bounded depth-first walk; used when the
// toolkit does not offer the Collection interface.
std::optional<ObjectRef> find_focused_by_walk(AtspiBus& bus, const ObjectRef& root) {
  std::vector<ObjectRef> stack{root};
  int visited = 0;
  while (!stack.empty() && visited < 4000) {
    ObjectRef current = std::move(stack.back());
    stack.pop_back();
    ++visited;
    auto states = read_states(bus, current, Report::kQuiet);
    if (states && states->has(ATSPI_STATE_FOCUSED)) {
      return current;
    }
    // A list of more children than would be taken (a big table's cells) can be larger than the
    // connection takes: such an element's children are not walked, nor a leaf's asked for.
    auto count = int_property(bus, current, kAccessible, "ChildCount", Report::kQuiet);
    if (!count || *count <= 0 || static_cast<std::size_t>(*count) > kListLimit) {
      continue;
    }
    auto below = children(bus, current, Report::kQuiet);
    if (below) {
      for (auto it = below->rbegin(); it != below->rend() && stack.size() < kListLimit; ++it) {
        stack.push_back(std::move(*it));
      }
    }
  }
  return std::nullopt;
}

// The match rule of the Collection interface that asks for the FOCUSED state and nothing else:
// (states, match type, attributes, match type, roles, match type, interfaces, match type,
// invert), the states and roles as bit sets of 32-bit words.
GVariant* focused_rule() {
  GVariantBuilder states;
  g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
  g_variant_builder_add(&states, "i", static_cast<gint32>(1U << ATSPI_STATE_FOCUSED));
  g_variant_builder_add(&states, "i", 0);
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  GVariantBuilder roles;
  g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
  for (int i = 0; i < 4; ++i) {
    g_variant_builder_add(&roles, "i", 0);
  }
  GVariantBuilder interfaces;
  g_variant_builder_init(&interfaces, G_VARIANT_TYPE("as"));
  return g_variant_new("(aiia{ss}iaiiasib)", &states, ATSPI_Collection_MATCH_ALL, &attributes,
                       ATSPI_Collection_MATCH_ALL, &roles, ATSPI_Collection_MATCH_ALL, &interfaces,
                       ATSPI_Collection_MATCH_ALL, FALSE);
}

std::optional<ObjectRef> find_focused(AtspiBus& bus, const AtspiElement& frame) {
  auto collection = has_interface(bus, frame, kCollection);
  if (collection && *collection) {
    auto matches = call_for(bus, frame.ref(), kCollection, "GetMatches",
                            g_variant_new("(@(aiia{ss}iaiiasib)uib)", focused_rule(),
                                          ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE),
                            "a(so)", read_refs, Report::kQuiet);
    if (matches && !matches->empty()) {
      return matches->front();
    }
  }
  return find_focused_by_walk(bus, frame.ref());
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

AutomationAtspi::AutomationAtspi() : bus_(std::make_unique<AtspiBus>()) {}

AutomationAtspi::~AutomationAtspi() = default;

void AutomationAtspi::push_call_limit(std::chrono::milliseconds limit) {
  bus_->push_limit(limit);
}

void AutomationAtspi::pop_call_limit() {
  bus_->pop_limit();
}

std::expected<void, AutomationInitError> AutomationAtspi::initialize() {
  std::unique_ptr<X11Connection> x;
  if (windows_ == nullptr) {
    x = X11Connection::open();
    bus_->x = x.get();
  }
  auto give_up = [&](AutomationInitError error) {
    if (windows_ == nullptr) {
      bus_->x = nullptr;
    }
    return std::unexpected(error);
  };
  // A call finds a lost accessibility bus again by itself; here it is looked for at once.
  const bool connected_before =
      bus_->connection != nullptr && dbus_connection_get_is_connected(bus_->connection.get()) != 0;
  if (bus_->bus_connection(true) == nullptr) {
    return give_up(AutomationInitError::kAccessibilityUnavailable);
  }
  if (!connected_before) {
    // The bus starts the registry on the first call to it, which on a busy machine can take
    // longer than one call's time-out.
    bool registry = false;
    for (int attempt = 0; attempt < 3 && !registry; ++attempt) {
      registry = child_count(*bus_, desktop()).has_value();
    }
    if (!registry) {
      return give_up(AutomationInitError::kAccessibilityUnavailable);
    }
  }
  if (windows_ == nullptr) {
    if (x == nullptr) {
      return give_up(AutomationInitError::kAutomationUnavailable);
    }
    windows_ = std::make_unique<X11Windows>(std::move(x));
    bus_->x = &windows_->connection();
  }
  return {};
}

AutomationResult<ElementPtr> AutomationAtspi::focused_element() {
  if (!connected()) {
    return failure(kNotConnected);
  }
  auto window = windows_->active_window();
  if (!window) {
    return failure("no active window");
  }
  auto pid = windows_->process_id(*window);
  if (!pid) {
    return failure("active window has no process");
  }
  std::string title = windows_->title(*window);

  auto apps = applications(*bus_);
  if (!apps) {
    return failure(apps.error());
  }
  // The frame of the active window: the ACTIVE one with the window's title, else an ACTIVE
  // one, else one with the title (without a window manager two frames can be ACTIVE at once,
  // and the toolkit may not have marked the frame yet).
  std::optional<ObjectRef> chosen;
  int chosen_score = 0;
  for (const ObjectRef& app : *apps) {
    auto app_pid = bus_->process(app.bus);
    if (!app_pid || *app_pid != *pid) {
      continue;
    }
    for (const ObjectRef& frame : frames_of(*bus_, app)) {
      bool titled =
          string_property(*bus_, frame, kAccessible, "Name", Report::kQuiet).value_or("") == title;
      auto states = read_states(*bus_, frame, Report::kQuiet);
      int score = (states && states->has(ATSPI_STATE_ACTIVE) ? 2 : 0) + (titled ? 1 : 0);
      if (score > chosen_score) {
        chosen = frame;
        chosen_score = score;
      }
    }
  }
  if (!chosen) {
    return failure("no accessible frame for the active window");
  }
  auto focused = find_focused(*bus_, AtspiElement(*chosen));
  if (!focused) {
    return failure("no focused element");
  }
  return std::make_unique<AtspiElement>(std::move(*focused));
}

AutomationResult<bool> AutomationAtspi::same_element(const Element& a, const Element& b) {
  const auto* first = cast(a);
  const auto* second = cast(b);
  if (first == nullptr || second == nullptr) {
    return failure(kForeign);
  }
  if (first->ref().bus.empty() || second->ref().bus.empty()) {
    return failure("element without application");
  }
  return first->ref() == second->ref();
}

AutomationResult<ProcessId> AutomationAtspi::process_id(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  if (!connected()) {
    return failure(kNotConnected);
  }
  auto alive = live(*bus_, *item);
  if (!alive) {
    return failure(alive.error());
  }
  return bus_->process(item->ref().bus);
}

AutomationResult<std::int32_t> AutomationAtspi::control_type(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  auto alive = live(*bus_, *item);
  if (!alive) {
    return failure(alive.error());
  }
  return control_type_for_role(static_cast<int>(alive->role),
                               alive->states.has(ATSPI_STATE_MULTI_LINE));
}

AutomationResult<std::string> AutomationAtspi::name(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  return string_property(*bus_, item->ref(), kAccessible, "Name");
}

AutomationResult<std::string> AutomationAtspi::automation_id(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  auto value = string_property(*bus_, item->ref(), kAccessible, "AccessibleId", Report::kQuiet);
  if (!value) {
    // Toolkits that predate accessible ids answer the property read with an error: that means
    // "no id", unless the element itself is gone.
    auto alive = live(*bus_, *item);
    if (!alive) {
      return failure(alive.error());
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
  // A program's toolkit does not change while it is on the bus.
  const std::string& bus_name = item->ref().bus;
  if (auto known = bus_->programs.find(bus_name);
      known != bus_->programs.end() && known->second.toolkit) {
    return *known->second.toolkit;
  }
  auto toolkit = string_property(*bus_, application_of(item->ref()), kApplication, "ToolkitName");
  if (!toolkit) {
    return failure(toolkit.error());
  }
  if (unique_name(bus_name)) {
    bus_->programs[bus_name].toolkit = *toolkit;
  }
  return toolkit;
}

AutomationResult<bool> AutomationAtspi::is_password(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  auto alive = live(*bus_, *item);
  if (!alive) {
    return failure(alive.error());
  }
  return alive->role == ATSPI_ROLE_PASSWORD_TEXT;
}

AutomationResult<bool> AutomationAtspi::is_enabled(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  auto alive = live(*bus_, *item);
  if (!alive) {
    return failure(alive.error());
  }
  return alive->states.has(ATSPI_STATE_ENABLED);
}

AutomationResult<bool> AutomationAtspi::is_keyboard_focusable(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  auto alive = live(*bus_, *item);
  if (!alive) {
    return failure(alive.error());
  }
  return alive->states.has(ATSPI_STATE_FOCUSABLE);
}

AutomationResult<std::optional<bool>> AutomationAtspi::value_read_only(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  auto alive = live(*bus_, *item);
  if (!alive) {
    return failure(alive.error());
  }
  bool editable = alive->states.has(ATSPI_STATE_EDITABLE);
  auto editable_text = has_interface(*bus_, *item, kEditableText);
  if (!editable_text) {
    return failure(editable_text.error());
  }
  if (!*editable_text && !editable) {
    return std::optional<bool>();
  }
  return std::optional<bool>(!editable);
}

AutomationResult<Rect> AutomationAtspi::bounding_rect(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  if (auto offered = need_interface(*bus_, *item, kComponent, "no component interface"); !offered) {
    return failure(offered.error());
  }
  auto extents = call_for(*bus_, item->ref(), kComponent, "GetExtents",
                          g_variant_new("(u)", static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)),
                          "(iiii)", read_ints4, Report::kQuiet);
  if (!extents) {
    return failure(extents.error());
  }
  const auto [x, y, width, height] = *extents;
  // The program's numbers can be anything: the far edges are kept within the type.
  auto edge = [](gint32 start, gint32 size) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{start} + size, INT32_MIN, INT32_MAX));
  };
  return Rect{x, y, edge(x, width), edge(y, height)};
}

AutomationResult<void> AutomationAtspi::set_focus(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  // A field that has the focus already is left alone: GTK selects the whole text of an entry
  // that is given the focus (gtk-entry-select-on-focus).
  auto states = read_states(*bus_, item->ref(), Report::kQuiet);
  if (states && states->has(ATSPI_STATE_FOCUSED)) {
    return {};
  }
  if (auto offered = need_interface(*bus_, *item, kComponent, "no component interface"); !offered) {
    return failure(offered.error());
  }
  return request(*bus_, item->ref(), kComponent, "GrabFocus", nullptr, "focus refused");
}

AutomationResult<std::string> AutomationAtspi::text(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  if (auto offered = need_interface(*bus_, *item, kText, "no text interface"); !offered) {
    return failure(offered.error());
  }
  auto count = int_property(*bus_, item->ref(), kText, "CharacterCount");
  if (!count) {
    return failure(count.error());
  }
  auto value = call_for(*bus_, item->ref(), kText, "GetText", g_variant_new("(ii)", 0, *count), "s",
                        read_string);
  if (!value) {
    return failure(value.error());
  }
  return sanitize_utf8(*value);
}

AutomationResult<std::optional<Caret>> AutomationAtspi::caret(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  auto has_text = has_interface(*bus_, *item, kText);
  if (!has_text) {
    return failure(has_text.error());
  }
  if (!*has_text) {
    return std::optional<Caret>();
  }
  auto offset = int_property(*bus_, item->ref(), kText, "CaretOffset");
  if (!offset) {
    return failure(offset.error());
  }
  // The selection is read whatever the offset says: a toolkit may give no caret offset (-1)
  // while some of the text is selected, and typing would still replace that text.
  auto selections = call_for(*bus_, item->ref(), kText, "GetNSelections", nullptr, "i", read_int);
  if (!selections) {
    return failure(selections.error());
  }
  if (*offset < 0 && *selections <= 0) {
    return std::optional<Caret>();
  }
  return std::optional<Caret>(Caret{.offset = *offset, .selection = *selections > 0});
}

AutomationResult<void> AutomationAtspi::place_caret(const Element& element, std::int32_t offset) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  if (auto offered = need_interface(*bus_, *item, kText, "no text interface"); !offered) {
    return failure(offered.error());
  }
  // GTK's entries and text views collapse the selection when the caret is set.
  return request(*bus_, item->ref(), kText, "SetCaretOffset", g_variant_new("(i)", offset),
                 "caret refused");
}

AutomationResult<std::vector<ElementPtr>> AutomationAtspi::top_level_windows() {
  if (!connected()) {
    return failure(kNotConnected);
  }
  auto apps = applications(*bus_);
  if (!apps) {
    return failure(apps.error());
  }
  const ProcessId own = current_process_id();
  std::vector<ElementPtr> windows;
  for (const ObjectRef& app : *apps) {
    // Our own windows are never anyone's target, and their accessibility is answered by our own
    // UI thread: they are not asked. Nor is a program that has just let a call run into its
    // time-out. Programs come and go while the list is read; one that left meanwhile has no
    // windows.
    auto pid = bus_->process(app.bus);
    if (!pid || *pid == own || bus_->lately_unanswered(app.bus)) {
      continue;
    }
    for (ObjectRef& frame : frames_of(*bus_, app)) {
      windows.push_back(std::make_unique<AtspiElement>(std::move(frame)));
    }
  }
  return windows;
}

AutomationResult<ElementPtr> AutomationAtspi::first_child(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  auto count = child_count(*bus_, item->ref());
  if (!count) {
    return failure(count.error());
  }
  if (*count == 0) {
    return ElementPtr();
  }
  auto child = child_at(*bus_, item->ref(), 0);
  if (!child) {
    return failure("child unreadable");
  }
  return std::make_unique<AtspiElement>(std::move(*child), item->ref(), 0, *count);
}

AutomationResult<ElementPtr> AutomationAtspi::next_sibling(const Element& element) {
  const auto* item = cast(element);
  if (item == nullptr) {
    return failure(kForeign);
  }
  ObjectRef parent;
  int index = item->index();
  int siblings = item->siblings();
  if (item->parent()) {
    parent = *item->parent();
  } else {
    auto value = property(*bus_, item->ref(), kAccessible, "Parent", "(so)", read_ref);
    if (!value) {
      return failure(value.error());
    }
    parent = std::move(*value);
    if (parent.null()) {
      return ElementPtr();
    }
    auto position =
        call_for(*bus_, item->ref(), kAccessible, "GetIndexInParent", nullptr, "i", read_int);
    if (!position || *position < 0) {
      return failure(position ? "no index in parent" : position.error());
    }
    index = *position;
    auto count = child_count(*bus_, parent);
    if (!count) {
      return failure(count.error());
    }
    siblings = *count;
  }
  if (std::int64_t{index} + 1 >= siblings) {
    return ElementPtr();
  }
  auto sibling = child_at(*bus_, parent, index + 1);
  if (!sibling) {
    return failure("sibling unreadable");
  }
  return std::make_unique<AtspiElement>(std::move(*sibling), std::move(parent), index + 1,
                                        siblings);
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
