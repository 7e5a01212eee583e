#pragma once

#include <dbus/dbus.h>
#include <glib.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation.h"

// The accessibility client's connection layer: the D-Bus connections to the accessibility bus
// and to the programs' own buses, the route of each call, the limits of the operation under way,
// and the typed reading of replies. What it reads comes from other programs, any of which can
// answer anything: a reply's type is compared with the type asked for before any of it is read,
// no connection takes a message larger than kMessageSizeLimit, lists are cut at kListLimit
// while they are read, and a program that answered with the wrong type or too slowly is not
// called again within the same operation.

namespace sayloom::platform {

class X11Connection;

namespace atspi {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// The most references or names taken from one list another program answers (children,
// matches, interfaces): more than any real window has, few enough that a list made up to fill
// our memory is cut short.
inline constexpr std::size_t kListLimit = 4096;
// The largest message any of the client's connections takes. The largest real answers are
// lists of references (about 60 bytes each, so a list of kListLimit takes about a quarter of
// this) and texts, which are cut far shorter before they are kept; a larger message drops the
// connection before more than its header has been read, instead of filling our memory.
inline constexpr long kMessageSizeLimit = 1024L * 1024;

inline constexpr char kAccessible[] = "org.a11y.atspi.Accessible";
inline constexpr char kApplication[] = "org.a11y.atspi.Application";
inline constexpr char kCollection[] = "org.a11y.atspi.Collection";
inline constexpr char kComponent[] = "org.a11y.atspi.Component";
inline constexpr char kText[] = "org.a11y.atspi.Text";
inline constexpr char kEditableText[] = "org.a11y.atspi.EditableText";
inline constexpr char kRegistry[] = "org.a11y.atspi.Registry";
inline constexpr char kRootPath[] = "/org/a11y/atspi/accessible/root";

inline constexpr char kNotConnected[] = "accessibility not initialised";

std::unexpected<std::string> failure(std::string text);

// Text another program sent, made fit for one line of standard error.
std::string printable(std::string_view text);

bool unique_name(std::string_view name);

// An object on the accessibility bus: the bus name of its program and its path there.
struct ObjectRef {
  std::string bus;
  std::string path;

  bool null() const;
  bool operator==(const ObjectRef&) const = default;
};

// The registry's root object, whose children are the applications.
ObjectRef desktop();
// The application object of the program an object belongs to.
ObjectRef application_of(const ObjectRef& object);

struct DbusConnectionClose {
  void operator()(DBusConnection* connection) const;
};
using DbusConnectionPtr = std::unique_ptr<DBusConnection, DbusConnectionClose>;

struct DbusMessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using DbusMessagePtr = std::unique_ptr<DBusMessage, DbusMessageUnref>;

// --- Reading a value whose type was checked ---
//
// Each reads the value at `iter`, which the caller has compared with the reader's type; libdbus
// has checked the whole message against its signature (and every string for UTF-8) when it came
// in, so a reader of the right type cannot go wrong.

std::string read_string(DBusMessageIter& iter);                // "s"
std::int32_t read_int(DBusMessageIter& iter);                  // "i"
std::uint32_t read_uint(DBusMessageIter& iter);                // "u"
bool read_bool(DBusMessageIter& iter);                         // "b"
ObjectRef read_ref(DBusMessageIter& iter);                     // "(so)"
std::vector<ObjectRef> read_refs(DBusMessageIter& iter);       // "a(so)"
std::vector<std::string> read_strings(DBusMessageIter& iter);  // "as"
// An AT-SPI state set: its first two 32-bit words as one 64-bit set.
std::uint64_t read_state_bits(DBusMessageIter& iter);           // "au"
std::array<std::int32_t, 4> read_ints4(DBusMessageIter& iter);  // "(iiii)"

// Whether the value at `iter` has exactly the type `signature`.
bool has_type(DBusMessageIter& iter, const char* signature);

// Whether a failed call is said on standard error. Calls that fail in the normal course of
// things (a toolkit without accessible ids, a program that left while the desktop was read)
// stay quiet.
enum class Report { kLoud, kQuiet };

// What one call came to.
struct Sent;

}  // namespace atspi

// Our connection to the accessibility bus, what we know of each program on it (its process,
// its toolkit, its own bus: each toolkit bridge offers one, which spares every call the detour
// through the bus daemon), and the limits of the operation under way.
//
// libdbus is used rather than GDBus: a call is written and its reply read on the calling
// thread, where a GDBus call hands every message to GDBus's own thread and back, which made each
// read several times slower.
//
// Runtime worker thread only (the thread of the AutomationAtspi that owns it).
struct AtspiBus {
  using Clock = atspi::Clock;
  using Millis = atspi::Millis;

  struct Program {
    std::optional<ProcessId> pid;
    std::optional<std::string> toolkit;
    // Whether the program was asked for a bus of its own; `direct` then holds the connection
    // to it, or none when the program is reached through the bus.
    bool asked = false;
    atspi::DbusConnectionPtr direct;
    // When a call to it last waited in vain (none once it answers again).
    std::optional<Clock::time_point> unanswered;
  };

  AtspiBus();
  ~AtspiBus();

  // The X connection the accessibility bus's address can be read from; owned by the
  // AutomationAtspi's windows.
  X11Connection* x = nullptr;
  atspi::DbusConnectionPtr connection;
  // By unique bus name.
  std::map<std::string, Program, std::less<>> programs;

  // The operation under way (0: none); elements' facts are kept for one operation.
  std::uint64_t operation = 0;

  void push_limit(Millis limit);
  void pop_limit();
  // When a wait of at most `wait` that starts now must end.
  Clock::time_point until(Millis wait) const;

  // Whether the program with this bus name let a call wait in vain within the last few seconds
  // and has answered nothing since.
  bool lately_unanswered(std::string_view name) const;
  // Whether the program is not to be called again within the operation under way: it let a
  // call wait too long, or answered with something else than was asked for.
  bool left_alone(std::string_view name) const { return left_alone_.contains(name); }
  // Leaves the program alone for the rest of the operation under way.
  void leave_alone(std::string_view name);

  // Forgets every program that is not among `present` (the applications the registry lists
  // now), closing its own connection: a program that left the bus keeps nothing of ours open.
  void keep_only(const std::vector<std::string>& present);

  // The connection to the accessibility bus, made again when it was lost. `now` asks for an
  // attempt also when the last one failed a moment ago.
  DBusConnection* bus_connection(bool now = false);

  // One call to another program's accessibility (or to the bus daemon), bounded by the call's
  // own time-out and by the operation under way. Succeeds with the reply when its body has
  // exactly the signature `signature`. `arguments` is a GVariant tuple, or null for none; it is
  // consumed when floating. A failure is said on standard error once per operation when asked,
  // so that a user's report names the call and the reason, which the message shown in the page
  // cannot.
  AutomationResult<atspi::DbusMessagePtr> call(const atspi::ObjectRef& object,
                                               const char* interface, const char* method,
                                               GVariant* arguments, const char* signature,
                                               atspi::Report report = atspi::Report::kLoud);

  // The process of the program with this bus name, as the bus daemon knows it.
  AutomationResult<ProcessId> process(const std::string& name);

  // Says a failure on standard error, once per operation for the same call to the same program.
  void report(const std::string& name, std::string_view what, std::string_view why);

 private:
  atspi::Sent on_bus(const atspi::ObjectRef& object, DBusMessage* message, const char* signature,
                     Clock::time_point end);
  void note(const std::string& name, const atspi::Sent& sent);
  atspi::DbusConnectionPtr own_bus(const std::string& name, bool& unanswered);
  DBusConnection* route(const std::string& name, bool& unanswered);
  void give_up_own_bus(const std::string& name, DBusConnection* own, const atspi::Sent& sent);

  // The ends of the call limits pushed, each no later than the one before it.
  std::vector<Clock::time_point> limits_;
  std::uint64_t operations_ = 0;
  std::set<std::string, std::less<>> left_alone_;
  // What was said on standard error in the operation under way.
  std::set<std::string, std::less<>> reported_;
  // The server the accessibility bus connection was made to: when the bus is connected again to
  // the same one, the programs keep their names and what we know of them stays true.
  std::string server_;
  std::optional<Clock::time_point> last_failed_connect_;
};

// The address of one Unix socket taken from another program's answer (or the X root window),
// rebuilt from its parts, or none when it is anything else.
std::optional<std::string> unix_socket_address(const std::string& address);

}  // namespace sayloom::platform
