#include "platform/linux/automation_atspi.h"

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/linux/gobject_ptr.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_windows.h"

namespace sayloom::platform {
namespace {

// How long one call waits for the other program. Registration, re-find and delivery each have
// three seconds; a program that stops answering must not take them all in one call. (libatspi
// waited up to 15 s for a program that had started less than 15 s before.)
constexpr int kCallTimeoutMs = 1500;
// How long connecting to the accessibility bus (and asking the session bus where it is) may
// take at start-up.
constexpr int kConnectTimeoutMs = 3000;
// How long a program that let a call run into its time-out is left out of the list of windows
// (unless it answers meanwhile): an operation that failed on such a program and then looks for
// the field again among all windows waits for it only once within its three seconds.
constexpr auto kUnansweredMemory = std::chrono::seconds(3);

constexpr char kAccessible[] = "org.a11y.atspi.Accessible";
constexpr char kApplication[] = "org.a11y.atspi.Application";
constexpr char kCollection[] = "org.a11y.atspi.Collection";
constexpr char kComponent[] = "org.a11y.atspi.Component";
constexpr char kText[] = "org.a11y.atspi.Text";
constexpr char kEditableText[] = "org.a11y.atspi.EditableText";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
constexpr char kRootPath[] = "/org/a11y/atspi/accessible/root";
constexpr char kNullPath[] = "/org/a11y/atspi/null";

const char* kForeign = "element of another backend";
const char* kNotConnected = "accessibility not initialised";

struct VariantUnref {
  void operator()(GVariant* value) const {
    if (value != nullptr) {
      g_variant_unref(value);
    }
  }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

std::unexpected<std::string> failure(std::string text) {
  return std::unexpected(std::move(text));
}

// An object on the accessibility bus: the unique bus name of its program and its path there.
struct ObjectRef {
  std::string bus;
  std::string path;

  bool null() const { return bus.empty() || path.empty() || path == kNullPath; }
  bool operator==(const ObjectRef&) const = default;
};

// The registry's root object, whose children are the applications.
ObjectRef desktop() {
  return {"org.a11y.atspi.Registry", kRootPath};
}

// The application object of the program an object belongs to.
ObjectRef application_of(const ObjectRef& object) {
  return {object.bus, kRootPath};
}

// Reads an "(so)" reference.
ObjectRef read_ref(GVariant* value) {
  const char* bus = nullptr;
  const char* path = nullptr;
  g_variant_get(value, "(&s&o)", &bus, &path);
  return {bus, path};
}

// The AT-SPI state set as its two 32-bit words give it.
struct States {
  std::uint64_t bits = 0;

  bool has(AtspiStateType state) const {
    const auto bit = static_cast<unsigned>(state);
    return bit < 64 && ((bits >> bit) & 1U) != 0;
  }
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

  // A toolkit gives an object its role and its interfaces when it makes the object, so both are
  // read once per element (libatspi kept them the same way).
  mutable std::optional<std::uint32_t> role;
  mutable std::optional<std::vector<std::string>> interfaces;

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

struct DbusConnectionClose {
  void operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};
using DbusConnectionPtr = std::unique_ptr<DBusConnection, DbusConnectionClose>;

struct DbusMessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using DbusMessagePtr = std::unique_ptr<DBusMessage, DbusMessageUnref>;

// A DBusError that frees what it caught.
class DbusError {
 public:
  DbusError() { dbus_error_init(&error_); }
  DbusError(const DbusError&) = delete;
  DbusError& operator=(const DbusError&) = delete;
  ~DbusError() { dbus_error_free(&error_); }
  DBusError* get() { return &error_; }
  bool set() const { return dbus_error_is_set(&error_) != 0; }
  bool named(const char* name) const { return dbus_error_has_name(&error_, name) != 0; }
  std::string text() const { return set() && error_.message != nullptr ? error_.message : ""; }

 private:
  DBusError error_;
};

// Appends a value built with GVariant to a message being written.
bool append(DBusMessageIter* iter, GVariant* value) {
  switch (g_variant_classify(value)) {
    case G_VARIANT_CLASS_BOOLEAN: {
      dbus_bool_t flag = g_variant_get_boolean(value);
      return dbus_message_iter_append_basic(iter, DBUS_TYPE_BOOLEAN, &flag) != 0;
    }
    case G_VARIANT_CLASS_INT32: {
      dbus_int32_t number = g_variant_get_int32(value);
      return dbus_message_iter_append_basic(iter, DBUS_TYPE_INT32, &number) != 0;
    }
    case G_VARIANT_CLASS_UINT32: {
      dbus_uint32_t number = g_variant_get_uint32(value);
      return dbus_message_iter_append_basic(iter, DBUS_TYPE_UINT32, &number) != 0;
    }
    case G_VARIANT_CLASS_STRING:
    case G_VARIANT_CLASS_OBJECT_PATH: {
      const char* text = g_variant_get_string(value, nullptr);
      int type = g_variant_classify(value) == G_VARIANT_CLASS_STRING ? DBUS_TYPE_STRING
                                                                     : DBUS_TYPE_OBJECT_PATH;
      return dbus_message_iter_append_basic(iter, type, &text) != 0;
    }
    case G_VARIANT_CLASS_ARRAY:
    case G_VARIANT_CLASS_TUPLE:
    case G_VARIANT_CLASS_DICT_ENTRY: {
      const bool array = g_variant_classify(value) == G_VARIANT_CLASS_ARRAY;
      GCharPtr element(
          array ? g_variant_type_dup_string(g_variant_type_element(g_variant_get_type(value)))
                : nullptr);
      int type = array
                     ? DBUS_TYPE_ARRAY
                     : (g_variant_classify(value) == G_VARIANT_CLASS_TUPLE ? DBUS_TYPE_STRUCT
                                                                           : DBUS_TYPE_DICT_ENTRY);
      DBusMessageIter inner;
      if (dbus_message_iter_open_container(iter, type, element.get(), &inner) == 0) {
        return false;
      }
      bool written = true;
      const gsize count = g_variant_n_children(value);
      for (gsize i = 0; i < count && written; ++i) {
        Variant child(g_variant_get_child_value(value, i));
        written = append(&inner, child.get());
      }
      if (!written) {
        dbus_message_iter_abandon_container(iter, &inner);
        return false;
      }
      return dbus_message_iter_close_container(iter, &inner) != 0;
    }
    default:
      return false;
  }
}

// The body of a reply as a GVariant, by way of the message's wire form.
AutomationResult<Variant> body_of(DBusMessage* reply, const char* reply_type) {
  char* wire = nullptr;
  int length = 0;
  if (dbus_message_marshal(reply, &wire, &length) == 0) {
    return failure("reply cannot be read");
  }
  GError* raw = nullptr;
  GObjectPtr<GDBusMessage> message(
      g_dbus_message_new_from_blob(reinterpret_cast<guchar*>(wire), static_cast<gsize>(length),
                                   G_DBUS_CAPABILITY_FLAGS_NONE, &raw));
  dbus_free(wire);
  GErrorPtr error(raw);
  if (message == nullptr) {
    return failure(error != nullptr ? error->message : "reply cannot be read");
  }
  GVariant* body = g_dbus_message_get_body(message.get());
  if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE(reply_type))) {
    return failure(std::string("reply of another type than ") + reply_type);
  }
  return Variant(g_variant_ref(body));
}

// One synchronous call on `connection`, bounded by `timeout_ms`. `arguments` is a GVariant tuple
// (or null for none).
struct Sent {
  AutomationResult<Variant> reply;
  bool timed_out = false;
};
Sent send_call(DBusConnection* connection, const ObjectRef& object, const char* interface,
               const char* method, const Variant& arguments, const char* reply_type,
               int timeout_ms) {
  DbusMessagePtr message(
      dbus_message_new_method_call(object.bus.c_str(), object.path.c_str(), interface, method));
  if (message == nullptr) {
    return {failure("out of memory"), false};
  }
  if (arguments != nullptr) {
    DBusMessageIter iter;
    dbus_message_iter_init_append(message.get(), &iter);
    const gsize count = g_variant_n_children(arguments.get());
    for (gsize i = 0; i < count; ++i) {
      Variant child(g_variant_get_child_value(arguments.get(), i));
      if (!append(&iter, child.get())) {
        return {failure("arguments cannot be written"), false};
      }
    }
  }
  DbusError error;
  DbusMessagePtr reply(dbus_connection_send_with_reply_and_block(connection, message.get(),
                                                                 timeout_ms, error.get()));
  if (reply == nullptr) {
    return {failure(error.set() ? error.text() : "no reply"), error.named(DBUS_ERROR_NO_REPLY)};
  }
  return {body_of(reply.get(), reply_type), false};
}

// A private connection to the bus at `address`, registered with its daemon when it is a
// message bus; none when it cannot be had within `timeout_ms`.
DbusConnectionPtr open_connection(const std::string& address, bool message_bus, int timeout_ms) {
  DbusError error;
  DbusConnectionPtr connection(dbus_connection_open_private(address.c_str(), error.get()));
  if (connection == nullptr) {
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
  if (message_bus) {
    // The daemon's greeting, sent by hand so that it has a time-out (dbus_bus_register waits
    // for the library's default of 25 s).
    Sent hello = send_call(connection.get(), {DBUS_SERVICE_DBUS, DBUS_PATH_DBUS},
                           DBUS_INTERFACE_DBUS, "Hello", Variant(), "(s)", timeout_ms);
    if (!hello.reply) {
      return nullptr;
    }
  }
  return connection;
}

}  // namespace

// Our connection to the accessibility bus, the programs' own connections (each toolkit bridge
// offers one, which spares every call the detour through the bus daemon, as libatspi did), and
// the programs that lately let a call run into its time-out.
//
// libdbus is used rather than GDBus: its blocking call reads the reply on the calling thread,
// where a GDBus call hands every message to GDBus's own thread and back, which made each read
// several times slower than libatspi's.
struct AtspiBus {
  DbusConnectionPtr connection;
  // By unique bus name; a null entry means the program offers no connection of its own.
  std::map<std::string, DbusConnectionPtr> direct;
  std::map<std::string, std::chrono::steady_clock::time_point> unanswered;

  // Whether the program with this bus name let a call run into its time-out within the last
  // kUnansweredMemory and has answered nothing since.
  bool lately_unanswered(const std::string& name) const {
    auto found = unanswered.find(name);
    return found != unanswered.end() &&
           std::chrono::steady_clock::now() - found->second < kUnansweredMemory;
  }
  void note(const std::string& name, bool timed_out) {
    if (timed_out) {
      unanswered[name] = std::chrono::steady_clock::now();
    } else if (!unanswered.empty()) {
      unanswered.erase(name);
    }
  }

  // The connection that reaches the program with this bus name: its own, once asked for, else
  // the bus. None when the program did not answer the question in time.
  DBusConnection* route(const std::string& name) {
    if (name.empty() || name.front() != ':') {
      return connection.get();
    }
    auto found = direct.find(name);
    if (found == direct.end()) {
      Sent asked = send_call(connection.get(), {name, kRootPath}, kApplication,
                             "GetApplicationBusAddress", Variant(), "(s)", kCallTimeoutMs);
      note(name, asked.timed_out);
      if (asked.timed_out) {
        return nullptr;
      }
      DbusConnectionPtr own;
      if (asked.reply) {
        const char* address = nullptr;
        g_variant_get(asked.reply->get(), "(&s)", &address);
        if (address != nullptr && *address != '\0') {
          own = open_connection(address, false, kCallTimeoutMs);
        }
      }
      found = direct.emplace(name, std::move(own)).first;
    }
    return found->second != nullptr ? found->second.get() : connection.get();
  }
};

namespace {

// Whether a failed call is said on standard error. Calls that fail in the normal course of
// things (a toolkit without accessible ids, a program that left while the desktop was read)
// stay quiet.
enum class Report { kLoud, kQuiet };

// One synchronous call to another program's accessibility, bounded by kCallTimeoutMs. A failure
// is said on standard error when asked, so that a user's report names the call and the reason,
// which the message shown in the page cannot; it is returned as the result's error.
AutomationResult<Variant> call(AtspiBus& bus, const ObjectRef& object, const char* interface,
                               const char* method, GVariant* args, const char* reply_type,
                               Report report = Report::kLoud) {
  Variant arguments(args != nullptr ? g_variant_ref_sink(args) : nullptr);
  if (bus.connection == nullptr) {
    return failure(kNotConnected);
  }
  DBusConnection* connection = bus.route(object.bus);
  Sent sent = connection != nullptr ? send_call(connection, object, interface, method, arguments,
                                                reply_type, kCallTimeoutMs)
                                    : Sent{failure("no reply"), true};
  bus.note(object.bus, sent.timed_out);
  if (!sent.reply && report == Report::kLoud) {
    std::fprintf(stderr, "sayloom: accessibility call %s failed: %s\n", method,
                 sent.reply.error().c_str());
  }
  return std::move(sent.reply);
}

// One property of an object, as a variant of the given type.
AutomationResult<Variant> property(AtspiBus& bus, const ObjectRef& object, const char* interface,
                                   const char* name, const char* type,
                                   Report report = Report::kLoud) {
  auto reply = call(bus, object, kProperties, "Get", g_variant_new("(ss)", interface, name), "(v)",
                    Report::kQuiet);
  if (!reply) {
    if (report == Report::kLoud) {
      std::fprintf(stderr, "sayloom: accessibility property %s could not be read: %s\n", name,
                   reply.error().c_str());
    }
    return failure(reply.error());
  }
  GVariant* raw = nullptr;
  g_variant_get(reply->get(), "(v)", &raw);
  Variant value(raw);
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE(type))) {
    if (report == Report::kLoud) {
      std::fprintf(stderr, "sayloom: accessibility property %s has the type %s\n", name,
                   g_variant_get_type_string(value.get()));
    }
    return failure(std::string("property of another type: ") + name);
  }
  return value;
}

AutomationResult<std::string> string_property(AtspiBus& bus, const ObjectRef& object,
                                              const char* interface, const char* name,
                                              Report report = Report::kLoud) {
  auto value = property(bus, object, interface, name, "s", report);
  if (!value) {
    return failure(value.error());
  }
  return sanitize_utf8(g_variant_get_string(value->get(), nullptr));
}

AutomationResult<std::int32_t> int_property(AtspiBus& bus, const ObjectRef& object,
                                            const char* interface, const char* name,
                                            Report report = Report::kLoud) {
  auto value = property(bus, object, interface, name, "i", report);
  if (!value) {
    return failure(value.error());
  }
  return g_variant_get_int32(value->get());
}

// A method answering one value of a basic type: "(i)", "(b)", "(u)".
template <typename T>
AutomationResult<T> call_for(AtspiBus& bus, const ObjectRef& object, const char* interface,
                             const char* method, GVariant* args, const char* reply_type,
                             Report report = Report::kLoud) {
  auto reply = call(bus, object, interface, method, args, reply_type, report);
  if (!reply) {
    return failure(reply.error());
  }
  T value{};
  g_variant_get(reply->get(), reply_type, &value);
  return value;
}

AutomationResult<States> read_states(AtspiBus& bus, const ObjectRef& object,
                                     Report report = Report::kLoud) {
  auto reply = call(bus, object, kAccessible, "GetState", nullptr, "(au)", report);
  if (!reply) {
    return failure(reply.error());
  }
  Variant words(g_variant_get_child_value(reply->get(), 0));
  States states;
  gsize count = 0;
  const auto* data =
      static_cast<const guint32*>(g_variant_get_fixed_array(words.get(), &count, sizeof(guint32)));
  for (gsize i = 0; i < count && i < 2; ++i) {
    states.bits |= static_cast<std::uint64_t>(data[i]) << (32 * i);
  }
  return states;
}

AutomationResult<std::vector<ObjectRef>> children(AtspiBus& bus, const ObjectRef& object,
                                                  Report report = Report::kLoud) {
  auto reply = call(bus, object, kAccessible, "GetChildren", nullptr, "(a(so))", report);
  if (!reply) {
    return failure(reply.error());
  }
  Variant list(g_variant_get_child_value(reply->get(), 0));
  std::vector<ObjectRef> found;
  const gsize count = g_variant_n_children(list.get());
  found.reserve(count);
  for (gsize i = 0; i < count; ++i) {
    Variant item(g_variant_get_child_value(list.get(), i));
    ObjectRef ref = read_ref(item.get());
    if (!ref.null()) {
      found.push_back(std::move(ref));
    }
  }
  return found;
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
  auto reply = call(bus, object, kAccessible, "GetChildAtIndex", g_variant_new("(i)", index),
                    "((so))", Report::kQuiet);
  if (!reply) {
    return failure(reply.error());
  }
  Variant item(g_variant_get_child_value(reply->get(), 0));
  ObjectRef ref = read_ref(item.get());
  if (ref.null()) {
    return failure("no child at that index");
  }
  return ref;
}

AutomationResult<std::uint32_t> role_of(AtspiBus& bus, const AtspiElement& element) {
  if (!element.role) {
    auto role = call_for<guint32>(bus, element.ref(), kAccessible, "GetRole", nullptr, "(u)");
    if (!role) {
      return failure(role.error());
    }
    element.role = *role;
  }
  return *element.role;
}

AutomationResult<bool> has_interface(AtspiBus& bus, const AtspiElement& element,
                                     const char* interface) {
  if (!element.interfaces) {
    auto reply =
        call(bus, element.ref(), kAccessible, "GetInterfaces", nullptr, "(as)", Report::kLoud);
    if (!reply) {
      return failure(reply.error());
    }
    Variant list(g_variant_get_child_value(reply->get(), 0));
    std::vector<std::string> names;
    const gsize count = g_variant_n_children(list.get());
    for (gsize i = 0; i < count; ++i) {
      Variant name(g_variant_get_child_value(list.get(), i));
      names.emplace_back(g_variant_get_string(name.get(), nullptr));
    }
    element.interfaces = std::move(names);
  }
  return std::ranges::find(*element.interfaces, interface) != element.interfaces->end();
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
  auto done = call_for<gboolean>(bus, object, interface, method, args, "(b)");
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
  auto states = read_states(bus, element.ref());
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
    auto below = children(bus, current, Report::kQuiet);
    if (below) {
      for (auto it = below->rbegin(); it != below->rend(); ++it) {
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
    auto reply = call(bus, frame.ref(), kCollection, "GetMatches",
                      g_variant_new("(@(aiia{ss}iaiiasib)uib)", focused_rule(),
                                    ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE),
                      "(a(so))", Report::kQuiet);
    if (reply) {
      Variant list(g_variant_get_child_value(reply->get(), 0));
      if (g_variant_n_children(list.get()) > 0) {
        Variant first(g_variant_get_child_value(list.get(), 0));
        ObjectRef found = read_ref(first.get());
        if (!found.null()) {
          return found;
        }
      }
    }
  }
  return find_focused_by_walk(bus, frame.ref());
}

// Where the accessibility bus is, found the way every toolkit's bridge finds it, so that we
// meet the same bus as the programs: AT_SPI_BUS_ADDRESS, else the X root window's AT_SPI_BUS
// property, else the session bus's org.a11y.Bus service.
std::string accessibility_bus_address(X11Connection* x) {
  const char* from_environment = std::getenv("AT_SPI_BUS_ADDRESS");
  if (from_environment != nullptr && *from_environment != '\0') {
    return from_environment;
  }
  if (x != nullptr) {
    auto address = x->text_property(x->root(), x->atom("AT_SPI_BUS"), x->atom("STRING"));
    if (address && !address->empty()) {
      return *address;
    }
  }
  GError* raw = nullptr;
  GCharPtr session(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  if (session == nullptr) {
    return std::string();
  }
  DbusConnectionPtr bus = open_connection(session.get(), true, kConnectTimeoutMs);
  if (bus == nullptr) {
    return std::string();
  }
  Sent reply = send_call(bus.get(), {"org.a11y.Bus", "/org/a11y/bus"}, "org.a11y.Bus", "GetAddress",
                         Variant(), "(s)", kConnectTimeoutMs);
  if (!reply.reply) {
    return std::string();
  }
  const char* address = nullptr;
  g_variant_get(reply.reply->get(), "(&s)", &address);
  return address != nullptr ? address : "";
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

std::expected<void, AutomationInitError> AutomationAtspi::initialize() {
  if (connected()) {
    return {};
  }
  auto connection = X11Connection::open();
  if (bus_->connection != nullptr && !dbus_connection_get_is_connected(bus_->connection.get())) {
    *bus_ = AtspiBus();
  }
  if (bus_->connection == nullptr) {
    std::string address = accessibility_bus_address(connection.get());
    if (address.empty()) {
      return std::unexpected(AutomationInitError::kAccessibilityUnavailable);
    }
    bus_->connection = open_connection(address, true, kConnectTimeoutMs);
    if (bus_->connection == nullptr) {
      std::fprintf(stderr, "sayloom: cannot connect to the accessibility bus at %s\n",
                   address.c_str());
      return std::unexpected(AutomationInitError::kAccessibilityUnavailable);
    }
  }
  // The bus starts the registry on the first call to it, which on a busy machine can take
  // longer than one call's time-out.
  bool registry = false;
  for (int attempt = 0; attempt < 3 && !registry; ++attempt) {
    registry = child_count(*bus_, desktop()).has_value();
  }
  if (!registry) {
    return std::unexpected(AutomationInitError::kAccessibilityUnavailable);
  }
  if (connection == nullptr) {
    return std::unexpected(AutomationInitError::kAutomationUnavailable);
  }
  windows_ = std::make_unique<X11Windows>(std::move(connection));
  return {};
}

AutomationResult<ProcessId> AutomationAtspi::application_process(const std::string& bus_name) {
  auto cached = bus_pids_.find(bus_name);
  if (cached != bus_pids_.end()) {
    return cached->second;
  }
  auto pid = call_for<guint32>(*bus_, {"org.freedesktop.DBus", "/org/freedesktop/DBus"},
                               "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                               g_variant_new("(s)", bus_name.c_str()), "(u)", Report::kQuiet);
  if (!pid) {
    return failure(pid.error());
  }
  if (*pid == 0) {
    return failure("no process id");
  }
  bus_pids_.emplace(bus_name, *pid);
  return static_cast<ProcessId>(*pid);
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

  auto apps = children(*bus_, desktop());
  if (!apps) {
    return failure(apps.error());
  }
  // The frame of the active window: the ACTIVE one with the window's title, else an ACTIVE
  // one, else one with the title (without a window manager two frames can be ACTIVE at once,
  // and the toolkit may not have marked the frame yet).
  std::optional<ObjectRef> chosen;
  int chosen_score = 0;
  for (const ObjectRef& app : *apps) {
    auto app_pid = application_process(app.bus);
    if (!app_pid || *app_pid != *pid) {
      continue;
    }
    auto frames = children(*bus_, app, Report::kQuiet);
    for (const ObjectRef& frame : frames.value_or(std::vector<ObjectRef>())) {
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
  return application_process(item->ref().bus);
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
  const std::string& bus_name = item->ref().bus;
  auto cached = bus_toolkits_.find(bus_name);
  if (cached != bus_toolkits_.end()) {
    return cached->second;
  }
  auto toolkit = string_property(*bus_, application_of(item->ref()), kApplication, "ToolkitName");
  if (!toolkit) {
    return failure(toolkit.error());
  }
  bus_toolkits_.emplace(bus_name, *toolkit);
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
  auto reply = call(*bus_, item->ref(), kComponent, "GetExtents",
                    g_variant_new("(u)", static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)), "((iiii))",
                    Report::kQuiet);
  if (!reply) {
    return failure(reply.error());
  }
  gint32 x = 0;
  gint32 y = 0;
  gint32 width = 0;
  gint32 height = 0;
  g_variant_get(reply->get(), "((iiii))", &x, &y, &width, &height);
  return Rect{x, y, x + width, y + height};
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
  auto reply = call(*bus_, item->ref(), kText, "GetText", g_variant_new("(ii)", 0, *count), "(s)");
  if (!reply) {
    return failure(reply.error());
  }
  const char* value = nullptr;
  g_variant_get(reply->get(), "(&s)", &value);
  return sanitize_utf8(value);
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
  auto selections = call_for<gint32>(*bus_, item->ref(), kText, "GetNSelections", nullptr, "(i)");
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
  auto apps = children(*bus_, desktop());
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
    auto pid = application_process(app.bus);
    if (!pid || *pid == own || bus_->lately_unanswered(app.bus)) {
      continue;
    }
    auto frames = children(*bus_, app, Report::kQuiet);
    for (ObjectRef& frame : frames.value_or(std::vector<ObjectRef>())) {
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
    auto value = property(*bus_, item->ref(), kAccessible, "Parent", "(so)");
    if (!value) {
      return failure(value.error());
    }
    parent = read_ref(value->get());
    if (parent.null()) {
      return ElementPtr();
    }
    auto position =
        call_for<gint32>(*bus_, item->ref(), kAccessible, "GetIndexInParent", nullptr, "(i)");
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
  if (index + 1 >= siblings) {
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
