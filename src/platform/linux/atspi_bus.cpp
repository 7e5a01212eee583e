#include "platform/linux/atspi_bus.h"

#include <gio/gio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/linux/gobject_ptr.h"
#include "platform/linux/x11_connection.h"

namespace sayloom::platform {
namespace atspi {
namespace {

// How long one call waits for the other program. Registration, check, re-find and delivery each
// have three seconds in all; a program that stops answering must not take them in one call.
constexpr Millis kCallLimit{1500};
// How long connecting to the accessibility bus (and asking the session bus where it is) may
// take when no operation limits it.
constexpr Millis kConnectLimit{3000};
// How long a failed attempt to reach the accessibility bus keeps calls from trying again,
// outside initialize().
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
// How many connections to programs' own buses may be waiting for their socket at once; the
// rest of the programs are reached through the bus meanwhile.
constexpr int kOpensWaitingLimit = 4;
// A call that has dropped this many unasked messages and waited this long meanwhile is under a
// flood: its connection is given up for a fresh one, which leaves whatever is still queued for
// the old one behind at the bus daemon instead of reading it all. Real programs send us a
// handful of messages at a time.
constexpr std::size_t kFloodMessages = 256;
constexpr Millis kFloodTime{250};
// How much of an error text another program sent is written to standard error.
constexpr std::size_t kReportedBytes = 200;

constexpr char kNullPath[] = "/org/a11y/atspi/null";

struct VariantUnref {
  void operator()(GVariant* value) const {
    if (value != nullptr) {
      g_variant_unref(value);
    }
  }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A DBusError that frees what it caught.
class DbusError {
 public:
  DbusError() { dbus_error_init(&error_); }
  DbusError(const DbusError&) = delete;
  DbusError& operator=(const DbusError&) = delete;
  ~DbusError() { dbus_error_free(&error_); }
  DBusError* get() { return &error_; }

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

}  // namespace

struct Sent {
  AutomationResult<DbusMessagePtr> reply = failure("not sent");
  // The other end let the call wait in vain.
  bool unanswered = false;
  // The connection was lost on the way.
  bool disconnected = false;
  // ... after the call was sent: the answer may have been what made libdbus drop it (a message
  // larger than the connection takes), or any other message that came in meanwhile.
  bool lost_waiting = false;
  // The call gave up waiting while its connection still stood: its answer may yet come.
  bool answer_due = false;
  // The answer was of another type than asked for.
  bool wrong_type = false;
  // How long the call waited for its answer.
  Clock::duration waited{};
  // The connection was given up under a flood of unasked messages (`disconnected` is raised
  // too).
  bool flooded = false;
};

namespace {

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

// The reply as the call's result: an error's text, or the reply when its body has exactly the
// signature asked for. Nothing of a reply of another type is read.
void take_answer(Sent& sent, DbusMessagePtr reply, const char* signature) {
  if (dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_ERROR) {
    const char* name = dbus_message_get_error_name(reply.get());
    const char* text = nullptr;
    dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    sent.reply = failure(printable(text != nullptr ? text : (name != nullptr ? name : "")));
    return;
  }
  if (dbus_message_has_signature(reply.get(), signature) == 0) {
    sent.wrong_type = true;
    sent.reply =
        failure("answer of the type \"" + printable(dbus_message_get_signature(reply.get())) +
                "\" instead of \"" + signature + "\"");
    return;
  }
  sent.reply = std::move(reply);
}

// Sends `message` on `connection` and waits for its reply until `until`, reading and dropping
// whatever else comes in meanwhile. Connecting's authentication, which libdbus does on the
// connection's first exchange, counts into the same wait.
Sent exchange(DBusConnection* connection, DBusMessage* message, const char* signature,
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
      take_answer(sent, std::move(reply), signature);
      return sent;
    }
    if (dbus_connection_get_is_connected(connection) == 0) {
      sent.reply = failure("disconnected while waiting for the answer");
      sent.disconnected = true;
      sent.lost_waiting = true;
      return sent;
    }
    if (dropped >= kFloodMessages && Clock::now() - started >= kFloodTime) {
      sent.reply = failure("flooded with unasked messages");
      sent.disconnected = true;
      sent.lost_waiting = true;
      sent.flooded = true;
      return sent;
    }
    const int left = milliseconds_until(until);
    if (left == 0) {
      sent.reply = failure("no reply");
      sent.waited = Clock::now() - started;
      sent.unanswered = sent.waited >= kUnansweredAfter;
      sent.answer_due = true;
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
// connection's first exchange, within that exchange's wait. The connection takes no message
// larger than kMessageSizeLimit: a larger one drops it once its header is read.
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
        dbus_connection_set_max_message_size(connection, kMessageSizeLimit);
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

// The one string a call answers, or none.
std::optional<std::string> string_reply(const Sent& sent) {
  if (!sent.reply) {
    return std::nullopt;
  }
  DBusMessageIter iter;
  dbus_message_iter_init(sent.reply->get(), &iter);
  return read_string(iter);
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
      !exchange(connection.get(), hello.get(), "s", until, DBUS_SERVICE_DBUS).reply) {
    return nullptr;
  }
  return connection;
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
  auto address = string_reply(exchange(bus.get(), ask.get(), "s", until, nullptr));
  return address ? unix_socket_address(*address) : std::nullopt;
}

// The id of the bus daemon instance a connection was authenticated with.
std::string server_id(DBusConnection* connection) {
  char* id = dbus_connection_get_server_id(connection);
  std::string text(id != nullptr ? id : "");
  dbus_free(id);
  return text;
}

}  // namespace

std::unexpected<std::string> failure(std::string text) {
  return std::unexpected(std::move(text));
}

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

bool ObjectRef::null() const {
  return bus.empty() || path.empty() || path == kNullPath;
}

ObjectRef desktop() {
  return {kRegistry, kRootPath};
}

ObjectRef application_of(const ObjectRef& object) {
  return {object.bus, kRootPath};
}

void DbusConnectionClose::operator()(DBusConnection* connection) const {
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

std::string read_string(DBusMessageIter& iter) {
  const char* text = nullptr;
  dbus_message_iter_get_basic(&iter, &text);
  return text != nullptr ? text : "";
}

std::int32_t read_int(DBusMessageIter& iter) {
  dbus_int32_t value = 0;
  dbus_message_iter_get_basic(&iter, &value);
  return value;
}

std::uint32_t read_uint(DBusMessageIter& iter) {
  dbus_uint32_t value = 0;
  dbus_message_iter_get_basic(&iter, &value);
  return value;
}

bool read_bool(DBusMessageIter& iter) {
  dbus_bool_t value = FALSE;
  dbus_message_iter_get_basic(&iter, &value);
  return value != 0;
}

// Its names become the destination of our calls, and libdbus ends the process when asked to
// call an invalid name or path: a reference whose bus name or path is not valid is no
// reference. Programs name their objects by their own unique bus names, and the desktop by the
// registry's name; a reference to the bus daemon or to any other well-known name is none either.
ObjectRef read_ref(DBusMessageIter& iter) {
  DBusMessageIter fields;
  dbus_message_iter_recurse(&iter, &fields);
  const char* bus = nullptr;
  const char* path = nullptr;
  dbus_message_iter_get_basic(&fields, &bus);
  dbus_message_iter_next(&fields);
  dbus_message_iter_get_basic(&fields, &path);
  if (bus == nullptr || path == nullptr || dbus_validate_bus_name(bus, nullptr) == 0 ||
      dbus_validate_path(path, nullptr) == 0 ||
      (!unique_name(bus) && std::strcmp(bus, kRegistry) != 0)) {
    return {};
  }
  return {bus, path};
}

// The invalid references are left out; at most kListLimit entries are read.
std::vector<ObjectRef> read_refs(DBusMessageIter& iter) {
  std::vector<ObjectRef> found;
  DBusMessageIter items;
  dbus_message_iter_recurse(&iter, &items);
  for (std::size_t read = 0;
       read < kListLimit && dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT; ++read) {
    ObjectRef ref = read_ref(items);
    if (!ref.null()) {
      found.push_back(std::move(ref));
    }
    dbus_message_iter_next(&items);
  }
  return found;
}

// At most kListLimit entries are read.
std::vector<std::string> read_strings(DBusMessageIter& iter) {
  std::vector<std::string> found;
  DBusMessageIter items;
  dbus_message_iter_recurse(&iter, &items);
  while (found.size() < kListLimit && dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRING) {
    found.push_back(read_string(items));
    dbus_message_iter_next(&items);
  }
  return found;
}

std::uint64_t read_state_bits(DBusMessageIter& iter) {
  DBusMessageIter items;
  dbus_message_iter_recurse(&iter, &items);
  const dbus_uint32_t* words = nullptr;
  int count = 0;
  if (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_UINT32) {
    dbus_message_iter_get_fixed_array(&items, &words, &count);
  }
  std::uint64_t bits = 0;
  for (int i = 0; i < count && i < 2; ++i) {
    bits |= static_cast<std::uint64_t>(words[i]) << (32 * i);
  }
  return bits;
}

std::array<std::int32_t, 4> read_ints4(DBusMessageIter& iter) {
  std::array<std::int32_t, 4> values{};
  DBusMessageIter fields;
  dbus_message_iter_recurse(&iter, &fields);
  for (std::int32_t& value : values) {
    value = read_int(fields);
    dbus_message_iter_next(&fields);
  }
  return values;
}

bool has_type(DBusMessageIter& iter, const char* signature) {
  char* actual = dbus_message_iter_get_signature(&iter);
  const bool same = actual != nullptr && std::strcmp(actual, signature) == 0;
  dbus_free(actual);
  return same;
}

}  // namespace atspi

using namespace atspi;

AtspiBus::AtspiBus() = default;
AtspiBus::~AtspiBus() = default;

void AtspiBus::push_limit(Millis limit) {
  auto end = Clock::now() + limit;
  if (limits_.empty()) {
    operation = ++operations_;
    left_alone_.clear();
    reported_.clear();
  } else {
    end = std::min(end, limits_.back());
  }
  limits_.push_back(end);
}

void AtspiBus::pop_limit() {
  if (!limits_.empty()) {
    limits_.pop_back();
  }
  if (limits_.empty()) {
    operation = 0;
    left_alone_.clear();
    reported_.clear();
  }
}

Clock::time_point AtspiBus::until(Millis wait) const {
  const auto end = Clock::now() + wait;
  return limits_.empty() ? end : std::min(end, limits_.back());
}

bool AtspiBus::lately_unanswered(std::string_view name) const {
  auto found = programs.find(name);
  return found != programs.end() && found->second.unanswered &&
         Clock::now() - *found->second.unanswered < kUnansweredMemory;
}

void AtspiBus::leave_alone(std::string_view name) {
  if (operation != 0 && unique_name(name)) {
    left_alone_.emplace(name);
  }
}

void AtspiBus::note(const std::string& name, const Sent& sent) {
  if (!unique_name(name)) {
    return;
  }
  // A program whose answer was of another type, or whose answer the connection did not take,
  // is as good as one that does not answer: its answers to the operation's other calls would
  // cost their time and say nothing.
  if (sent.waited >= kTooSlow || sent.wrong_type || sent.lost_waiting) {
    leave_alone(name);
  }
  // One whose answer was too large for the connection (its own connection was lost while the
  // call waited, or the bus connection twice in a row) is left out of the listings of windows
  // for a while too, as one that does not answer is.
  if (sent.unanswered || (sent.lost_waiting && !sent.flooded)) {
    programs[name].unanswered = Clock::now();
  } else if (auto found = programs.find(name); found != programs.end()) {
    found->second.unanswered.reset();
  }
}

void AtspiBus::keep_only(const std::vector<std::string>& present) {
  std::set<std::string_view> listed(present.begin(), present.end());
  std::erase_if(programs, [&](const auto& entry) { return !listed.contains(entry.first); });
}

DBusConnection* AtspiBus::bus_connection(bool now) {
  if (connection != nullptr && dbus_connection_get_is_connected(connection.get()) != 0) {
    return connection.get();
  }
  connection.reset();
  if (!now && last_failed_connect_ && Clock::now() - *last_failed_connect_ < kReconnectPause) {
    return nullptr;
  }
  const auto started = Clock::now();
  const auto end = until(kConnectLimit);
  if (end <= started) {
    // The operation under way has no time left to connect; the next one will.
    return nullptr;
  }
  auto address = accessibility_bus_address(x, end);
  if (address) {
    connection = open_bus(*address, end);
  }
  if (connection == nullptr) {
    if (end < started + kConnectLimit && Clock::now() >= end) {
      // Cut short by the end of the operation under way, which says nothing of the bus.
      return nullptr;
    }
    last_failed_connect_ = Clock::now();
    if (address) {
      std::fprintf(stderr, "sayloom: cannot connect to the accessibility bus at %s\n",
                   printable(*address).c_str());
    }
    return nullptr;
  }
  last_failed_connect_.reset();
  // Another instance of the bus (it was restarted) has programs that are all new to us, whose
  // names may be the ones programs had on the old one.
  std::string server = server_id(connection.get());
  if (server.empty() || server != server_) {
    programs.clear();
  }
  server_ = std::move(server);
  return connection.get();
}

// One call through the accessibility bus. The bus connection is shared by the calls to every
// program reached through it, and any program on the bus can send it a message, so it is kept to
// one answer due at a time: a call that gives up waiting gives up the connection with it, so that
// its answer, when it comes late (and maybe too large for the connection), finds no one to
// reach at the bus daemon instead of reaching the next call. A connection lost while the call
// waited was dropped by libdbus for a message larger than it takes, which may have been the
// answer or anything else another program sent us: the call is made once more on a fresh
// connection, within the same wait, and only when that one is lost too was it the answer.
Sent AtspiBus::on_bus(const ObjectRef& object, DBusMessage* message, const char* signature,
                      Clock::time_point end) {
  const bool known_sender = unique_name(object.bus) || object.bus == DBUS_SERVICE_DBUS;
  Sent sent;
  Clock::duration waited{};
  int lost_waiting = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    DBusConnection* bus = bus_connection();
    if (bus == nullptr) {
      sent = Sent{};
      sent.reply = failure(kNotConnected);
      break;
    }
    sent = exchange(bus, message, signature, end, known_sender ? object.bus.c_str() : nullptr);
    waited += sent.waited;
    sent.waited = waited;
    if (sent.disconnected || sent.answer_due) {
      connection.reset();
    }
    if (!sent.disconnected || (sent.lost_waiting && ++lost_waiting == 2)) {
      break;
    }
  }
  // The program let the call wait in vain for as long as its attempts took together.
  sent.unanswered = sent.unanswered || (sent.answer_due && sent.waited >= kUnansweredAfter);
  return sent;
}

AutomationResult<ProcessId> AtspiBus::process(const std::string& name) {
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
  Sent sent = on_bus(daemon, ask.get(), "u", until(kCallLimit));
  if (!sent.reply) {
    return failure(sent.reply.error());
  }
  DBusMessageIter iter;
  dbus_message_iter_init(sent.reply->get(), &iter);
  const std::uint32_t pid = read_uint(iter);
  if (pid == 0) {
    return failure("no process id");
  }
  if (unique_name(name)) {
    programs[name].pid = pid;
  }
  return static_cast<ProcessId>(pid);
}

// Asks the program for a bus of its own and connects to it; none when it offers none that may
// be used (not one Unix socket, not served by the program itself, not connected in time), and
// the program is then reached through the bus. `unanswered` is raised when the program let the
// question wait in vain.
DbusConnectionPtr AtspiBus::own_bus(const std::string& name, bool& unanswered) {
  const ObjectRef root{name, kRootPath};
  DbusMessagePtr ask = method_call(root, kApplication, "GetApplicationBusAddress", nullptr);
  if (ask == nullptr) {
    return nullptr;
  }
  Sent asked = on_bus(root, ask.get(), "s", until(kCallLimit));
  note(name, asked);
  unanswered = asked.unanswered;
  auto offered = string_reply(asked);
  if (!offered || offered->empty()) {
    return nullptr;
  }
  auto address = unix_socket_address(*offered);
  if (!address) {
    report(name, "GetApplicationBusAddress",
           "offers a bus that is not a Unix socket; reached through the accessibility bus");
    return nullptr;
  }
  auto pid = process(name);
  if (!pid) {
    return nullptr;
  }
  const auto start = Clock::now();
  DbusConnectionPtr own = open_private(*address, until(kSocketConnectLimit));
  if (own == nullptr && Clock::now() - start >= kSocketConnectLimit) {
    // A program whose socket cannot be connected in time is not asked again in this operation.
    leave_alone(name);
  }
  if (own != nullptr && !served_by(own.get(), *pid)) {
    report(name, "GetApplicationBusAddress",
           "offers a bus that is not its own; reached through the accessibility bus");
    own.reset();
  }
  return own;
}

// The connection that reaches the program with this bus name: its own, once asked for, else
// the bus. None when the bus is not there, or the program let the question wait in vain (then
// `unanswered` is raised).
DBusConnection* AtspiBus::route(const std::string& name, bool& unanswered) {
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
    DbusConnectionPtr own = own_bus(name, unanswered);
    if (unanswered) {
      return nullptr;
    }
    // The bus may have been connected again meanwhile; when that was to another instance of the
    // bus daemon, the table was cleared and the name is no longer the program's.
    auto found = programs.find(name);
    bus = bus_connection();
    if (found == programs.end() || bus == nullptr) {
      return nullptr;
    }
    found->second.asked = true;
    found->second.direct = std::move(own);
    return found->second.direct != nullptr ? found->second.direct.get() : bus;
  }
  return program.direct != nullptr ? program.direct.get() : bus;
}

// Gives up the program's own bus after a call on it failed or gave up waiting: a connection on
// which an answer is still due is not waited on again. The program is asked for its bus again
// next time, unless it flooded us or its socket let a call wait in vain without finishing
// authentication (it accepts connections and never speaks): it is then reached through the bus.
void AtspiBus::give_up_own_bus(const std::string& name, DBusConnection* own, const Sent& sent) {
  auto found = programs.find(name);
  if (found == programs.end() || found->second.direct.get() != own) {
    return;
  }
  const bool lost = dbus_connection_get_is_connected(own) == 0;
  const bool mute = !lost && sent.unanswered && dbus_connection_get_is_authenticated(own) == 0;
  found->second.direct.reset();
  found->second.asked = sent.flooded || mute;
}

AutomationResult<DbusMessagePtr> AtspiBus::call(const ObjectRef& object, const char* interface,
                                                const char* method, GVariant* args,
                                                const char* signature, Report loudness) {
  Variant arguments(args != nullptr ? g_variant_ref_sink(args) : nullptr);
  DbusMessagePtr message = method_call(object, interface, method, arguments.get());
  if (message == nullptr) {
    return failure("invalid destination or arguments");
  }
  if (left_alone(object.bus)) {
    return failure("left alone for the rest of the operation");
  }
  Sent sent;
  // A program's own connection found lost on the way, or given up under the program's flood, is
  // replaced and the call made once more: by its own bus again or through the bus. Only the
  // program speaks on its own connection, so one lost while the call waited was lost by the
  // program's answer, larger than the connection takes: it is not asked for again, and the
  // program is left alone (see note). The bus makes its own second attempts (see on_bus).
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool unanswered = false;
    DBusConnection* to = route(object.bus, unanswered);
    if (left_alone(object.bus)) {
      // Asked for its own bus on the way, the program answered with the wrong type.
      return failure("left alone for the rest of the operation");
    }
    if (to == nullptr) {
      sent = Sent{};
      sent.reply = failure(unanswered ? "no reply" : kNotConnected);
      sent.unanswered = unanswered;
      break;
    }
    if (to == connection.get()) {
      sent = on_bus(object, message.get(), signature, until(kCallLimit));
      break;
    }
    sent = exchange(to, message.get(), signature, until(kCallLimit), nullptr);
    if (sent.disconnected || sent.answer_due) {
      give_up_own_bus(object.bus, to, sent);
    }
    if (!sent.disconnected || (sent.lost_waiting && !sent.flooded)) {
      break;
    }
  }
  note(object.bus, sent);
  if (!sent.reply && loudness == Report::kLoud) {
    report(object.bus, method, sent.reply.error());
  }
  return std::move(sent.reply);
}

void AtspiBus::report(const std::string& name, std::string_view what, std::string_view why) {
  std::string key = name;
  key.push_back('\n');
  key.append(what);
  if (operation != 0 && !reported_.insert(std::move(key)).second) {
    return;
  }
  std::fprintf(stderr, "sayloom: accessibility %.*s of %s failed: %.*s\n",
               static_cast<int>(what.size()), what.data(), printable(name).c_str(),
               static_cast<int>(why.size()), why.data());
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

}  // namespace sayloom::platform
