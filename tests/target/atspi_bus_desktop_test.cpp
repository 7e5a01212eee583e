// The accessibility client's bus connection against another program on the accessibility bus
// that sends messages larger than the client takes: as a late answer, unasked, or as its answer.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/atspi_bus.h"
#include "platform/linux/gobject_ptr.h"
#include "target_app_process.h"

namespace sayloom::target_test {
namespace {

using platform::AtspiBus;
using platform::GErrorPtr;
using platform::GObjectPtr;
using platform::atspi::ObjectRef;

constexpr char kInterface[] = "dev.mardenlo.sayloom.TestPeer";
constexpr char kPath[] = "/dev/mardenlo/sayloom/peer";
constexpr char kIntrospection[] =
    "<node><interface name='dev.mardenlo.sayloom.TestPeer'>"
    "<method name='Answer'><arg type='ay' direction='out'/></method>"
    "</interface></node>";
// Twice what the client takes in one message.
constexpr std::size_t kTooLarge = 2 * static_cast<std::size_t>(platform::atspi::kMessageSizeLimit);

GVariant* bytes(std::size_t size) {
  std::vector<guchar> data(size, 'x');
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data.data(), data.size(), 1);
}

// The accessibility bus's address, as the session bus's org.a11y.Bus gives it.
std::string accessibility_bus_address() {
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  if (session == nullptr) {
    return "";
  }
  GVariant* reply = g_dbus_connection_call_sync(
      session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
  error.reset(raw);
  if (reply == nullptr) {
    return "";
  }
  const char* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  std::string text = address;
  g_variant_unref(reply);
  return text;
}

// Another program on the accessibility bus, on a thread of its own with its own main context.
// Its method Answer answers `answer_bytes` bytes after `answer_delay`, and counts its calls.
class Peer {
 public:
  explicit Peer(const std::string& address) : thread_([this, address] { run(address); }) {
    std::unique_lock lock(mutex_);
    started_.wait(lock, [&] { return ready_; });
  }

  ~Peer() {
    g_main_context_invoke(context_, &Peer::quit, this);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool connected() const { return connection_ != nullptr; }
  // The bus name of the program that called last.
  std::string caller() {
    std::lock_guard lock(mutex_);
    return caller_;
  }
  std::string name() const { return g_dbus_connection_get_unique_name(connection_.get()); }
  ObjectRef object() const { return {name(), kPath}; }

  // Sends `to` a signal of `size` bytes and returns once the bus daemon has taken it in and
  // routed it: the daemon handles one sender's messages in order, so it has once it answered a
  // call this program made afterwards.
  void send_unasked(const std::string& to, std::size_t size) {
    GError* raw = nullptr;
    g_dbus_connection_emit_signal(connection_.get(), to.c_str(), kPath, kInterface, "Unasked",
                                  g_variant_new_tuple(std::vector{bytes(size)}.data(), 1), &raw);
    GErrorPtr error(raw);
    ASSERT_EQ(error, nullptr) << error->message;
    sync_with_daemon();
  }

  // Waits until the daemon has routed everything this program sent before.
  void sync_with_daemon() {
    GError* raw = nullptr;
    GVariant* id = g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &raw);
    GErrorPtr error(raw);
    ASSERT_NE(id, nullptr) << error->message;
    g_variant_unref(id);
  }

  std::atomic<std::size_t> answer_bytes{16};
  std::atomic<int> answer_delay_ms{0};
  std::atomic<int> calls{0};
  // Answers written out (late ones included).
  std::atomic<int> answered{0};

 private:
  struct Late {
    Peer* peer;
    GDBusMethodInvocation* invocation;
  };

  void run(const std::string& address) {
    g_main_context_push_thread_default(context_);
    GError* raw = nullptr;
    connection_.reset(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    GErrorPtr error(raw);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    if (connection_ != nullptr) {
      static const GDBusInterfaceVTable vtable{&Peer::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(connection_.get(), kPath, node->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
    }
    g_dbus_node_info_unref(node);
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    started_.notify_all();
    if (connection_ != nullptr) {
      g_main_loop_run(loop_);
      g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    }
    g_main_context_pop_thread_default(context_);
  }

  static gboolean quit(gpointer self) {
    g_main_loop_quit(static_cast<Peer*>(self)->loop_);
    return G_SOURCE_REMOVE;
  }

  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*,
                      GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Peer*>(data);
    {
      std::lock_guard lock(self->mutex_);
      self->caller_ = g_dbus_method_invocation_get_sender(invocation);
    }
    ++self->calls;
    const int delay = self->answer_delay_ms.load();
    if (delay == 0) {
      self->answer(invocation);
      return;
    }
    GSource* timer = g_timeout_source_new(static_cast<guint>(delay));
    g_source_set_callback(timer, &Peer::answer_late, new Late{self, invocation}, nullptr);
    g_source_attach(timer, self->context_);
    g_source_unref(timer);
  }

  static gboolean answer_late(gpointer data) {
    auto* late = static_cast<Late*>(data);
    late->peer->answer(late->invocation);
    delete late;
    return G_SOURCE_REMOVE;
  }

  void answer(GDBusMethodInvocation* invocation) {
    GVariant* body = bytes(answer_bytes.load());
    g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(&body, 1));
    g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
    ++answered;
  }

  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  GObjectPtr<GDBusConnection> connection_;
  std::mutex mutex_;
  std::condition_variable started_;
  bool ready_ = false;
  std::string caller_;
  std::thread thread_;
};

class AtspiBusDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs the desktop test environment (scripts/with-desktop)";
    }
    const std::string address = accessibility_bus_address();
    ASSERT_FALSE(address.empty());
    peer = std::make_unique<Peer>(address);
    ASSERT_TRUE(peer->connected());
    ASSERT_NE(bus.bus_connection(true), nullptr);
  }

  bool peer_answers() {
    return bus.call(peer->object(), kInterface, "Answer", nullptr, "ay").has_value();
  }

  bool desktop_answers() {
    return bus
        .call(platform::atspi::desktop(), platform::atspi::kAccessible, "GetChildren", nullptr,
              "a(so)")
        .has_value();
  }

  AtspiBus bus;
  std::unique_ptr<Peer> peer;
};

// A call gives up on a program after a second and a half; the program's answer, larger than the
// client takes, comes later, when the client waits for something else.
TEST_F(AtspiBusDesktopTest, ALateAnswerTooLargeForTheConnectionReachesNoLaterCall) {
  peer->answer_bytes = kTooLarge;
  peer->answer_delay_ms = 1700;
  EXPECT_FALSE(peer_answers());
  ASSERT_TRUE(wait_until([&] { return peer->answered == 1; }, std::chrono::seconds(10)));
  peer->sync_with_daemon();
  EXPECT_TRUE(desktop_answers());
  peer->answer_bytes = 16;
  peer->answer_delay_ms = 0;
  EXPECT_TRUE(peer_answers());
}

// Any program on the bus can send the client's connection a message nobody asked for; one larger
// than the connection takes costs the call that meets it nothing.
TEST_F(AtspiBusDesktopTest, AnUnaskedMessageTooLargeForTheConnectionFailsNoCall) {
  ASSERT_TRUE(peer_answers());
  for (int round = 0; round < 2; ++round) {
    peer->send_unasked(peer->caller(), kTooLarge);
    EXPECT_TRUE(desktop_answers()) << round;
    EXPECT_TRUE(peer_answers()) << round;
  }
}

// A lost connection does not say whose message was too large: the call is made once more on a
// fresh connection, and when that is lost too the program is not asked again within the
// operation, while the rest of the desktop still answers.
TEST_F(AtspiBusDesktopTest, AProgramWhoseAnswerIsTooLargeIsAskedOnceMoreThenLeftAlone) {
  peer->answer_bytes = kTooLarge;
  bus.push_limit(std::chrono::seconds(3));
  EXPECT_FALSE(peer_answers());
  EXPECT_EQ(peer->calls, 2);
  EXPECT_TRUE(bus.left_alone(peer->name()));
  EXPECT_FALSE(peer_answers());
  EXPECT_EQ(peer->calls, 2);
  EXPECT_TRUE(desktop_answers());
  bus.pop_limit();
  EXPECT_TRUE(bus.lately_unanswered(peer->name()));
}

}  // namespace
}  // namespace sayloom::target_test
