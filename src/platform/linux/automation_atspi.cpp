#include "platform/linux/automation_atspi.h"

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>
#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/linux/gobject_ptr.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_windows.h"

namespace sayloom::platform {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// How long one call waits for the other program. Registration, check, re-find and delivery each
// have three seconds in all; a program that stops answering must not take them in one call.
constexpr Millis kCallLimit{1500};
// How long connecting to the accessibility bus (and asking the session bus where it is) may
// take when no operation limits it.
constexpr Millis kConnectLimit{3000};
// How often a lost accessibility bus is looked for again at most, outside initialize().
constexpr auto kReconnectPause = std::chrono::seconds(1);
// How long a program that let a call wait in vain is left out of the list of windows (unless it
// answers meanwhile): an operation that failed on such a program and then looks for the field
// again among all windows waits for it only once within its three seconds.
constexpr auto kUnansweredMemory = std::chrono::seconds(3);
// A call cut short by its operation's end counts its program as unanswered only when it waited
// at least this long: one that had no time left to wait says nothing about the program.
constexpr Millis kUnansweredAfter{500};
// A program that let one call wait this long, answered or not, is not called again within the
// same operation: a program that answers each call just in time would otherwise take the whole
// limit, and the field looked for in another program would not be reached.
constexpr Millis kTooSlow{1000};
// How long connecting the socket of a program's own bus may take: the kernel connects a Unix
// socket at once unless the program stopped accepting.
constexpr Millis kSocketConnectLimit{500};
// The most references taken from one list another program answers (children, matches): more
// than any real window has, few enough that a list made up to fill our memory is cut short.
constexpr std::size_t kListLimit = 4096;
// How many connections to programs' own buses may be waiting for their socket at once; the
// rest of the programs are reached through the bus meanwhile.
constexpr int kOpensWaitingLimit = 4;
// A call that has dropped this many unasked messages and waited this long meanwhile is under a
// flood: its connection is given up for a fresh one, which leaves whatever is still queued for
// the old one behind at the bus daemon (up to its own limit, 127 MiB and more) instead of reading
// it all. Real programs send us a handful of messages at a time.
constexpr std::size_t kFloodMessages = 256;
constexpr Millis kFloodTime{250};
// How much of an error text another program sent is written to standard error.
constexpr std::size_t kReportedBytes = 200;
// The largest message taken from a program's own bus, as large as the bus daemon's default.
constexpr long kMessageSizeLimit = 32L * 1024 * 1024;

constexpr char kAccessible[] = "org.a11y.atspi.Accessible";
constexpr char kApplication[] = "org.a11y.atspi.Application";
constexpr char kCollection[] = "org.a11y.atspi.Collection";
constexpr char kComponent[] = "org.a11y.atspi.Component";
constexpr char kText[] = "org.a11y.atspi.Text";
constexpr char kEditableText[] = "org.a11y.atspi.EditableText";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
constexpr char kRegistry[] = "org.a11y.atspi.Registry";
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

// Text another program sent, made fit for one line of standard error.
std::string printable(std::string_view text) {
  std::string shown(text.substr(0, kReportedBytes));
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      c = '?';
    }
  }
  return sanitize_utf8(shown) + (text.size() > kReportedBytes ? "..." : "");
}

bool unique_name(std::string_view name) {
  return !name.empty() && name.front() == ':';
}

// An object on the accessibility bus: the bus name of its program and its path there.
struct ObjectRef {
  std::string bus;
  std::string path;

  bool null() const { return bus.empty() || path.empty() || path == kNullPath; }
  bool operator==(const ObjectRef&) const = default;
};

// The registry's root object, whose children are the applications.
ObjectRef desktop() {
  return {kRegistry, kRootPath};
}

// The application object of the program an object belongs to.
ObjectRef application_of(const ObjectRef& object) {
  return {object.bus, kRootPath};
}

// Reads an "(so)" reference another program gave. Its names become the destination of our
// calls, and libdbus ends the process when asked to call an invalid name or path: a reference
// whose bus name or path is not valid is no reference. Programs name their objects by their own
// unique bus names, and the desktop by the registry's name; a reference to the bus daemon or to
// any other well-known name is none either.
ObjectRef read_ref(GVariant* value) {
  const char* bus = nullptr;
  const char* path = nullptr;
  g_variant_get(value, "(&s&o)", &bus, &path);
  if (dbus_validate_bus_name(bus, nullptr) == 0 || dbus_validate_path(path, nullptr) == 0 ||
      (!unique_name(bus) && std::strcmp(bus, kRegistry) != 0)) {
    return {};
  }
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

// A method call to `object`, or none when its name or path is not one libdbus takes (it would
// end the process) or the arguments cannot be written. `arguments` is a GVariant tuple (or null
// for none).
DbusMessagePtr method_call(const ObjectRef& object, const char* interface, const char* method,
                           GVariant* arguments) {
  if (dbus_validate_bus_name(object.bus.c_str(), nullptr) == 0 ||
      dbus_validate_path(object.path.c_str(), nullptr) == 0) {
    return nullptr;
  }
  DbusMessagePtr message(
      dbus_message_new_method_call(object.bus.c_str(), object.path.c_str(), interface, method));
  if (message == nullptr || arguments == nullptr) {
    return message;
  }
  DBusMessageIter iter;
  dbus_message_iter_init_append(message.get(), &iter);
  const gsize count = g_variant_n_children(arguments);
  for (gsize i = 0; i < count; ++i) {
    Variant child(g_variant_get_child_value(arguments, i));
    if (!append(&iter, child.get())) {
      return nullptr;
    }
  }
  return message;
}

// Milliseconds from now until `until`, at least 0.
int milliseconds_until(Clock::time_point until) {
  const auto left = std::chrono::ceil<Millis>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
}

// What one call came to.
struct Sent {
  AutomationResult<Variant> reply = failure("not sent");
  // The other end let the call wait in vain.
  bool unanswered = false;
  // The connection was lost on the way.
  bool disconnected = false;
  // How long the call waited for its answer.
  Clock::duration waited{};
  // The connection was given up under a flood of unasked messages (`disconnected` is raised
  // too).
  bool flooded = false;
};

// Takes everything that has come in on `connection` and keeps only the reply to the call with
// `serial` (from `sender`, when the connection is a bus and the sender is known). The rest
// (signals, calls to us, replies that came after their call gave up) is dropped: nobody here
// waits for it, and kept, another program's messages would fill the queue our replies must pass
// through until every call failed. `dropped` counts what was dropped.
DbusMessagePtr take_reply(DBusConnection* connection, dbus_uint32_t serial, const char* sender,
                          std::size_t& dropped) {
  DbusMessagePtr reply;
  while (DBusMessage* raw = dbus_connection_pop_message(connection)) {
    DbusMessagePtr message(raw);
    const int type = dbus_message_get_type(raw);
    if (reply == nullptr &&
        (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) &&
        dbus_message_get_reply_serial(raw) == serial &&
        (sender == nullptr || (dbus_message_get_sender(raw) != nullptr &&
                               std::strcmp(dbus_message_get_sender(raw), sender) == 0))) {
      reply = std::move(message);
    } else {
      ++dropped;
    }
  }
  return reply;
}

// Sends `message` on `connection` and waits for its reply until `until`, reading and dropping
// whatever else comes in meanwhile. Connecting's authentication, which libdbus does on the
// connection's first exchange, counts into the same wait.
Sent exchange(DBusConnection* connection, DBusMessage* message, const char* reply_type,
              Clock::time_point until, const char* sender) {
  Sent sent;
  if (dbus_connection_get_is_connected(connection) == 0) {
    sent.reply = failure("disconnected");
    sent.disconnected = true;
    return sent;
  }
  if (milliseconds_until(until) == 0) {
    // A request sent now could still be carried out after we gave up on it.
    sent.reply = failure("no time left");
    return sent;
  }
  DbusMessagePtr copy(dbus_message_copy(message));
  dbus_uint32_t serial = 0;
  if (copy == nullptr || dbus_connection_send(connection, copy.get(), &serial) == 0) {
    sent.reply = failure("out of memory");
    return sent;
  }
  const auto started = Clock::now();
  std::size_t dropped = 0;
  while (true) {
    sent.waited = Clock::now() - started;
    if (DbusMessagePtr reply = take_reply(connection, serial, sender, dropped)) {
      if (dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_ERROR) {
        const char* name = dbus_message_get_error_name(reply.get());
        const char* text = nullptr;
        dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
        sent.reply = failure(printable(text != nullptr ? text : (name != nullptr ? name : "")));
      } else {
        sent.reply = body_of(reply.get(), reply_type);
      }
      return sent;
    }
    if (dbus_connection_get_is_connected(connection) == 0) {
      sent.reply = failure("disconnected");
      sent.disconnected = true;
      return sent;
    }
    if (dropped >= kFloodMessages && Clock::now() - started >= kFloodTime) {
      sent.reply = failure("flooded with unasked messages");
      sent.disconnected = true;
      sent.flooded = true;
      return sent;
    }
    const int left = milliseconds_until(until);
    if (left == 0) {
      sent.reply = failure("no reply");
      sent.waited = Clock::now() - started;
      sent.unanswered = sent.waited >= kUnansweredAfter;
      return sent;
    }
    dbus_connection_read_write(connection, left);
  }
}

// Connections to programs' own buses whose socket has not been connected yet.
std::atomic<int> opens_waiting{0};

// One connection being opened on a thread of its own (see open_private).
struct OpenAttempt {
  std::mutex mutex;
  std::condition_variable finished;
  DBusConnection* connection = nullptr;
  bool done = false;
  bool abandoned = false;
};

// A private connection to `address`, or none when it cannot be had by `until`. libdbus connects
// the socket with a blocking connect(), which waits without end on a listening socket whose
// queue is full and that never accepts: the connect runs on a thread of its own, and a
// connection not made by `until` is left to that thread, which closes it once its connect
// returns (at the latest when the listening program ends). Authentication comes later, on the
// connection's first exchange, within that exchange's wait.
DbusConnectionPtr open_private(const std::string& address, Clock::time_point until) {
  if (opens_waiting.load() >= kOpensWaitingLimit) {
    return nullptr;
  }
  auto attempt = std::make_shared<OpenAttempt>();
  ++opens_waiting;
  try {
    std::thread([attempt, address] {
      DbusError error;
      DBusConnection* connection = dbus_connection_open_private(address.c_str(), error.get());
      if (connection != nullptr) {
        dbus_connection_set_exit_on_disconnect(connection, FALSE);
      }
      std::unique_lock lock(attempt->mutex);
      --opens_waiting;
      if (attempt->abandoned) {
        lock.unlock();
        if (connection != nullptr) {
          DbusConnectionClose()(connection);
        }
        return;
      }
      attempt->connection = connection;
      attempt->done = true;
      attempt->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    --opens_waiting;
    return nullptr;
  }
  std::unique_lock lock(attempt->mutex);
  if (!attempt->finished.wait_until(lock, until, [&] { return attempt->done; })) {
    attempt->abandoned = true;
    return nullptr;
  }
  return DbusConnectionPtr(attempt->connection);
}

// Whether the other end of `connection` is the process `pid`, of our own user: a program's own
// bus is served by the program itself, and an address that leads elsewhere (another program's
// socket, another user's) is not used.
bool served_by(DBusConnection* connection, ProcessId pid) {
  int fd = -1;
  if (dbus_connection_get_socket(connection, &fd) == 0) {
    return false;
  }
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return false;
  }
  return credentials.uid == getuid() && credentials.pid > 0 &&
         static_cast<ProcessId>(credentials.pid) == pid;
}

// A connection to the message bus at `address`, registered with its daemon; none when that
// cannot be done by `until`.
DbusConnectionPtr open_bus(const std::string& address, Clock::time_point until) {
  DbusConnectionPtr connection = open_private(address, until);
  if (connection == nullptr) {
    return nullptr;
  }
  // The daemon's greeting, sent by hand so that it has our limit (dbus_bus_register waits for
  // the library's default of 25 s).
  DbusMessagePtr hello =
      method_call({DBUS_SERVICE_DBUS, DBUS_PATH_DBUS}, DBUS_INTERFACE_DBUS, "Hello", nullptr);
  if (hello == nullptr ||
      !exchange(connection.get(), hello.get(), "(s)", until, DBUS_SERVICE_DBUS).reply) {
    return nullptr;
  }
  return connection;
}

// The one string a call answers, or none.
std::optional<std::string> string_reply(const Sent& sent) {
  if (!sent.reply) {
    return std::nullopt;
  }
  const char* text = nullptr;
  g_variant_get(sent.reply->get(), "(&s)", &text);
  return std::string(text != nullptr ? text : "");
}

// Where the accessibility bus is, found the way every toolkit's bridge finds it, so that we
// meet the same bus as the programs: AT_SPI_BUS_ADDRESS, else the X root window's AT_SPI_BUS
// property, else the session bus's org.a11y.Bus service. Only a Unix socket is taken from the
// root window and from the service, which other programs can set.
std::optional<std::string> accessibility_bus_address(X11Connection* x, Clock::time_point until) {
  const char* from_environment = std::getenv("AT_SPI_BUS_ADDRESS");
  if (from_environment != nullptr && *from_environment != '\0') {
    return from_environment;
  }
  if (x != nullptr) {
    auto address = x->text_property(x->root(), x->atom("AT_SPI_BUS"), x->atom("STRING"));
    if (address && !address->empty()) {
      if (auto checked = unix_socket_address(*address)) {
        return checked;
      }
      std::fprintf(stderr,
                   "sayloom: the accessibility bus address on the root window is not "
                   "a Unix socket; asking the session bus\n");
    }
  }
  GError* raw = nullptr;
  GCharPtr session(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  if (session == nullptr) {
    return std::nullopt;
  }
  DbusConnectionPtr bus = open_bus(session.get(), until);
  if (bus == nullptr) {
    return std::nullopt;
  }
  DbusMessagePtr ask =
      method_call({"org.a11y.Bus", "/org/a11y/bus"}, "org.a11y.Bus", "GetAddress", nullptr);
  if (ask == nullptr) {
    return std::nullopt;
  }
  auto address = string_reply(exchange(bus.get(), ask.get(), "(s)", until, nullptr));
  return address ? unix_socket_address(*address) : std::nullopt;
}

}  // namespace

// Our connection to the accessibility bus, what we know of each program on it (its process,
// its toolkit, its own bus: each toolkit bridge offers one, which spares every call the detour
// through the bus daemon, as libatspi did), and the limits of the operation under way.
//
// libdbus is used rather than GDBus: a call is written and its reply read on the calling
// thread, where a GDBus call hands every message to GDBus's own thread and back, which made each
// read several times slower than libatspi's.
//
// Every program on the desktop can join the accessibility bus and answer anything: what they
// answer is checked before it is used (addresses, names, paths), every wait has an end, and
// what they send unasked is dropped.
struct AtspiBus {
  struct Program {
    std::optional<ProcessId> pid;
    std::optional<std::string> toolkit;
    // Whether the program was asked for a bus of its own; `direct` then holds the connection
    // to it, or none when the program is reached through the bus.
    bool asked = false;
    DbusConnectionPtr direct;
    // When a call to it last waited in vain (none once it answers again).
    std::optional<Clock::time_point> unanswered;
  };

  // The X connection the accessibility bus's address can be read from; owned by the
  // AutomationAtspi's windows.
  X11Connection* x = nullptr;
  DbusConnectionPtr connection;
  std::optional<Clock::time_point> last_connect;
  // By unique bus name.
  std::map<std::string, Program, std::less<>> programs;
  // The ends of the call limits pushed, each no later than the one before it.
  std::vector<Clock::time_point> limits;
  // The operation under way (0: none); elements' facts are kept for one operation.
  std::uint64_t operation = 0;
  std::uint64_t operations = 0;
  // The programs that let a call of the operation under way wait kTooSlow or longer.
  std::set<std::string, std::less<>> too_slow;

  void push_limit(Millis limit) {
    auto end = Clock::now() + limit;
    if (limits.empty()) {
      operation = ++operations;
      too_slow.clear();
    } else {
      end = std::min(end, limits.back());
    }
    limits.push_back(end);
  }
  void pop_limit() {
    if (!limits.empty()) {
      limits.pop_back();
    }
    if (limits.empty()) {
      operation = 0;
      too_slow.clear();
    }
  }
  // When a wait of at most `wait` that starts now must end.
  Clock::time_point until(Millis wait) const {
    const auto end = Clock::now() + wait;
    return limits.empty() ? end : std::min(end, limits.back());
  }

  // Whether the program with this bus name let a call wait in vain within the last
  // kUnansweredMemory and has answered nothing since.
  bool lately_unanswered(std::string_view name) const {
    auto found = programs.find(name);
    return found != programs.end() && found->second.unanswered &&
           Clock::now() - *found->second.unanswered < kUnansweredMemory;
  }
  // Whether the program is not to be called again within the operation under way.
  bool left_alone(std::string_view name) const { return too_slow.contains(name); }
  void note(const std::string& name, const Sent& sent) {
    if (!unique_name(name)) {
      return;
    }
    if (operation != 0 && sent.waited >= kTooSlow) {
      too_slow.insert(name);
    }
    if (sent.unanswered) {
      programs[name].unanswered = Clock::now();
    } else if (auto found = programs.find(name); found != programs.end()) {
      found->second.unanswered.reset();
    }
  }

  // Forgets every program that is not among `present` (the applications the registry lists
  // now), closing its own connection: a program that left the bus keeps nothing of ours open.
  void keep_only(const std::vector<std::string>& present) {
    std::set<std::string_view> listed(present.begin(), present.end());
    std::erase_if(programs, [&](const auto& entry) { return !listed.contains(entry.first); });
  }

  // The connection to the accessibility bus, made again when it was lost (the bus was
  // restarted: its programs are then all new to us). `now` asks for an attempt whenever the last
  // one was.
  DBusConnection* bus_connection(bool now = false) {
    if (connection != nullptr && dbus_connection_get_is_connected(connection.get()) != 0) {
      return connection.get();
    }
    connection.reset();
    programs.clear();
    if (!now && last_connect && Clock::now() - *last_connect < kReconnectPause) {
      return nullptr;
    }
    last_connect = Clock::now();
    const auto end = until(kConnectLimit);
    auto address = accessibility_bus_address(x, end);
    if (!address) {
      return nullptr;
    }
    connection = open_bus(*address, end);
    if (connection == nullptr) {
      std::fprintf(stderr, "sayloom: cannot connect to the accessibility bus at %s\n",
                   printable(*address).c_str());
    }
    return connection.get();
  }

  // Sends `message` to the bus daemon, `object.bus` names the callee on the bus.
  Sent on_bus(const ObjectRef& object, DBusMessage* message, const char* reply_type,
              Clock::time_point end) {
    DBusConnection* bus = bus_connection();
    if (bus == nullptr) {
      Sent sent;
      sent.reply = failure(kNotConnected);
      return sent;
    }
    const bool known_sender = unique_name(object.bus) || object.bus == DBUS_SERVICE_DBUS;
    Sent sent =
        exchange(bus, message, reply_type, end, known_sender ? object.bus.c_str() : nullptr);
    if (sent.disconnected) {
      connection.reset();
      programs.clear();
    }
    return sent;
  }

  // The process of the program with this bus name, as the bus daemon knows it.
  AutomationResult<ProcessId> process(const std::string& name) {
    if (unique_name(name)) {
      if (auto found = programs.find(name); found != programs.end() && found->second.pid) {
        return *found->second.pid;
      }
    }
    const ObjectRef daemon{DBUS_SERVICE_DBUS, DBUS_PATH_DBUS};
    Variant arguments(g_variant_ref_sink(g_variant_new("(s)", name.c_str())));
    DbusMessagePtr ask =
        method_call(daemon, DBUS_INTERFACE_DBUS, "GetConnectionUnixProcessID", arguments.get());
    if (ask == nullptr) {
      return failure("invalid bus name");
    }
    Sent sent = on_bus(daemon, ask.get(), "(u)", until(kCallLimit));
    if (!sent.reply) {
      return failure(sent.reply.error());
    }
    guint32 pid = 0;
    g_variant_get(sent.reply->get(), "(u)", &pid);
    if (pid == 0) {
      return failure("no process id");
    }
    if (unique_name(name)) {
      programs[name].pid = pid;
    }
    return static_cast<ProcessId>(pid);
  }

  // Asks the program for a bus of its own and connects to it; none when it offers none that
  // may be used (not one Unix socket, not served by the program itself, not connected in
  // time), and the program is then reached through the bus. `unanswered` is raised when the
  // program let the question wait in vain.
  DbusConnectionPtr own_bus(const std::string& name, bool& unanswered) {
    const ObjectRef root{name, kRootPath};
    DbusMessagePtr ask = method_call(root, kApplication, "GetApplicationBusAddress", nullptr);
    if (ask == nullptr) {
      return nullptr;
    }
    Sent asked = on_bus(root, ask.get(), "(s)", until(kCallLimit));
    note(name, asked);
    unanswered = asked.unanswered;
    auto offered = string_reply(asked);
    if (!offered || offered->empty()) {
      return nullptr;
    }
    auto address = unix_socket_address(*offered);
    if (!address) {
      std::fprintf(stderr,
                   "sayloom: %s offers a bus that is not a Unix socket; reached through "
                   "the accessibility bus\n",
                   name.c_str());
      return nullptr;
    }
    auto pid = process(name);
    if (!pid) {
      return nullptr;
    }
    const auto start = Clock::now();
    DbusConnectionPtr own = open_private(*address, until(kSocketConnectLimit));
    if (own == nullptr && operation != 0 && Clock::now() - start >= kSocketConnectLimit) {
      // A program whose socket cannot be connected in time is not asked again in this operation.
      too_slow.insert(name);
    }
    if (own != nullptr && !served_by(own.get(), *pid)) {
      std::fprintf(stderr,
                   "sayloom: the bus %s offers is not its own; reached through the "
                   "accessibility bus\n",
                   name.c_str());
      own.reset();
    }
    if (own != nullptr) {
      // No bigger message than the accessibility bus lets through: a program's own bus would
      // otherwise let it hand us one of up to 128 MiB.
      dbus_connection_set_max_message_size(own.get(), kMessageSizeLimit);
    }
    return own;
  }

  // The connection that reaches the program with this bus name: its own, once asked for, else
  // the bus. None when the bus is not there, or the program let the question wait in vain.
  DBusConnection* route(const std::string& name) {
    DBusConnection* bus = bus_connection();
    if (bus == nullptr || !unique_name(name)) {
      return bus;
    }
    Program& program = programs[name];
    if (program.direct != nullptr && dbus_connection_get_is_connected(program.direct.get()) == 0) {
      // The program closed its own bus (or ended): ask again.
      program.direct.reset();
      program.asked = false;
    }
    if (!program.asked) {
      bool unanswered = false;
      DbusConnectionPtr own = own_bus(name, unanswered);
      if (unanswered) {
        return nullptr;
      }
      // own_bus may have cleared the table when the bus was lost meanwhile.
      auto found = programs.find(name);
      if (found == programs.end() || bus_connection() != bus) {
        return nullptr;
      }
      found->second.asked = true;
      found->second.direct = std::move(own);
      return found->second.direct != nullptr ? found->second.direct.get() : bus;
    }
    return program.direct != nullptr ? program.direct.get() : bus;
  }

  // Gives up the program's own bus after a call on it failed: a lost connection is asked for
  // again next time, and one that never finished authenticating (its program accepts
  // connections and never speaks) or that flooded us is not used again: the program is reached
  // through the bus.
  void give_up_own_bus(const std::string& name, DBusConnection* own, bool flooded) {
    auto found = programs.find(name);
    if (found == programs.end() || found->second.direct.get() != own) {
      return;
    }
    const bool lost = !flooded && dbus_connection_get_is_connected(own) == 0;
    if (!flooded && !lost && dbus_connection_get_is_authenticated(own) != 0) {
      return;
    }
    found->second.direct.reset();
    found->second.asked = !lost;
  }
};

namespace {

// Whether a failed call is said on standard error. Calls that fail in the normal course of
// things (a toolkit without accessible ids, a program that left while the desktop was read)
// stay quiet.
enum class Report { kLoud, kQuiet };

// One synchronous call to another program's accessibility, bounded by kCallLimit and by the
// operation under way. A failure is said on standard error when asked, so that a user's report
// names the call and the reason, which the message shown in the page cannot; it is returned as
// the result's error.
AutomationResult<Variant> call(AtspiBus& bus, const ObjectRef& object, const char* interface,
                               const char* method, GVariant* args, const char* reply_type,
                               Report report = Report::kLoud) {
  Variant arguments(args != nullptr ? g_variant_ref_sink(args) : nullptr);
  DbusMessagePtr message = method_call(object, interface, method, arguments.get());
  if (message == nullptr) {
    return failure("invalid destination or arguments");
  }
  if (bus.left_alone(object.bus)) {
    return failure("left alone for the rest of the operation: it answers too slowly");
  }
  Sent sent;
  // A connection found lost on the way is given up and the call made once more: the bus is
  // connected again, the program reached by its own bus again or through the bus.
  for (int attempt = 0; attempt < 2; ++attempt) {
    DBusConnection* connection = bus.route(object.bus);
    if (connection == nullptr) {
      sent = Sent{};
      sent.reply = failure(bus.connection == nullptr ? kNotConnected : "no reply");
      sent.unanswered = bus.connection != nullptr;
      break;
    }
    if (connection == bus.connection.get()) {
      sent = bus.on_bus(object, message.get(), reply_type, bus.until(kCallLimit));
    } else {
      sent = exchange(connection, message.get(), reply_type, bus.until(kCallLimit), nullptr);
      if (sent.disconnected || sent.unanswered) {
        bus.give_up_own_bus(object.bus, connection, sent.flooded);
      }
    }
    if (!sent.disconnected) {
      break;
    }
  }
  bus.note(object.bus, sent);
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
                   printable(g_variant_get_type_string(value.get())).c_str());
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

// The references of a list another program answered, the invalid ones left out, at most
// kListLimit of them.
std::vector<ObjectRef> references(GVariant* list) {
  std::vector<ObjectRef> found;
  const gsize count = std::min<gsize>(g_variant_n_children(list), kListLimit);
  found.reserve(count);
  for (gsize i = 0; i < count; ++i) {
    Variant item(g_variant_get_child_value(list, i));
    ObjectRef ref = read_ref(item.get());
    if (!ref.null()) {
      found.push_back(std::move(ref));
    }
  }
  return found;
}

AutomationResult<std::vector<ObjectRef>> children(AtspiBus& bus, const ObjectRef& object,
                                                  Report report = Report::kLoud) {
  auto reply = call(bus, object, kAccessible, "GetChildren", nullptr, "(a(so))", report);
  if (!reply) {
    return failure(reply.error());
  }
  Variant list(g_variant_get_child_value(reply->get(), 0));
  return references(list.get());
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
std::vector<ObjectRef> frames_of(AtspiBus& bus, const ObjectRef& app) {
  std::vector<ObjectRef> frames =
      children(bus, app, Report::kQuiet).value_or(std::vector<ObjectRef>());
  std::erase_if(frames, [&](const ObjectRef& frame) { return frame.bus != app.bus; });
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
    auto role = call_for<guint32>(bus, element.ref(), kAccessible, "GetRole", nullptr, "(u)");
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
    auto reply =
        call(bus, element.ref(), kAccessible, "GetInterfaces", nullptr, "(as)", Report::kLoud);
    if (!reply) {
      return failure(reply.error());
    }
    Variant list(g_variant_get_child_value(reply->get(), 0));
    std::vector<std::string> names;
    const gsize count = std::min<gsize>(g_variant_n_children(list.get()), kListLimit);
    for (gsize i = 0; i < count; ++i) {
      Variant name(g_variant_get_child_value(list.get(), i));
      names.emplace_back(g_variant_get_string(name.get(), nullptr));
    }
    facts.interfaces = std::move(names);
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

// The address of one Unix socket, `unix:path=` (absolute) or `unix:abstract=`, rebuilt from its
// parts, or none for anything else: another transport (`unixexec:` runs a command, `tcp:` leaves
// the machine), several entries (libdbus would try each in turn), or a malformed address.
// Addresses that other programs hand us, and the one on the X root window that any X client can
// set, pass through here before libdbus sees them.
std::optional<std::string> unix_socket_address(const std::string& address) {
  DBusAddressEntry** entries = nullptr;
  int count = 0;
  DbusError error;
  if (dbus_parse_address(address.c_str(), &entries, &count, error.get()) == 0) {
    return std::nullopt;
  }
  std::optional<std::string> checked;
  if (count == 1 && std::strcmp(dbus_address_entry_get_method(entries[0]), "unix") == 0) {
    const char* path = dbus_address_entry_get_value(entries[0], "path");
    const char* abstract = dbus_address_entry_get_value(entries[0], "abstract");
    const char* key = path != nullptr ? "path" : "abstract";
    const char* value = path != nullptr ? path : abstract;
    if ((path == nullptr) != (abstract == nullptr) && *value != '\0' &&
        (path == nullptr || *path == '/')) {
      char* escaped = dbus_address_escape_value(value);
      if (escaped != nullptr) {
        checked = std::string("unix:") + key + "=" + escaped;
        dbus_free(escaped);
      }
    }
  }
  dbus_address_entries_free(entries);
  return checked;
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
