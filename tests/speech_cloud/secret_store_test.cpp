// The secret store's contract, run against the in-memory fake and against libsecret on the
// keyring of scripts/with-desktop; then the cases only a real Secret Service has (no bus, a
// locked keyring), each in a process of its own with a bus of its own.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/linux/secret_store_libsecret.h"
#include "platform/testing/fake_secret_store.h"
#include "speech/credentials.h"

// Passed to posix_spawnp, so the keyring daemon inherits the variables that the child set with
// setenv: the private bus address, HOME and XDG_DATA_HOME.
extern char** environ;

namespace sayloom::platform {
namespace {

using namespace std::chrono_literals;

// True only when SAYLOOM_DESKTOP is exactly "1" and a session bus address is set.
bool in_test_desktop() {
  const char* desktop = std::getenv("SAYLOOM_DESKTOP");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return desktop != nullptr && std::string(desktop) == "1" && bus != nullptr;
}

// Never touch a developer's own keyring: the real backend runs only in the test desktop.
#define REQUIRE_TEST_KEYRING()                                           \
  if (!in_test_desktop()) {                                              \
    GTEST_SKIP() << "needs the private keyring of scripts/with-desktop"; \
  }

// The two names used by the contract tests. They are cleared before and after each test, so no
// stored item carries over.
constexpr std::string_view kFirst = "dev.mardenlo.sayloom/stt/test-first";
constexpr std::string_view kSecond = "dev.mardenlo.sayloom/stt/test-second";

// Typed fixture: each contract test runs once against the fake store and once against the
// libsecret store. Clearing a name that holds nothing must succeed, which SetUp relies on.
template <class Store>
class SecretStoreContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if constexpr (std::is_same_v<Store, SecretStoreLibsecret>) {
      REQUIRE_TEST_KEYRING();
    }
    ASSERT_TRUE(store_.clear(kFirst).has_value());
    ASSERT_TRUE(store_.clear(kSecond).has_value());
  }
  void TearDown() override {
    // A skipped libsecret test never touches the keyring, not even to clear it.
    if (!IsSkipped()) {
      (void)store_.clear(kFirst);
      (void)store_.clear(kSecond);
    }
  }
  Store store_;
};

using Stores = ::testing::Types<FakeSecretStore, SecretStoreLibsecret>;
TYPED_TEST_SUITE(SecretStoreContractTest, Stores);

// An absent name is a successful lookup holding nullopt, not an error.
TYPED_TEST(SecretStoreContractTest, NothingStoredIsNoneNotAnError) {
  const auto found = this->store_.lookup(kFirst);
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, std::nullopt);
}

TYPED_TEST(SecretStoreContractTest, StoredBytesComeBackUnchanged) {
  // The third value is 17 bytes, taken by explicit length, so the embedded NUL and the bytes after
  // it are kept along with the CR, the LF and the 0xFF byte.
  const std::string values[] = {"gsk_0123456789abcdef", std::string(2048, 'k'),
                                std::string("line\r\nbreak\0nul\xFF", 17)};
  for (const std::string& value : values) {
    ASSERT_TRUE(this->store_.store(kFirst, value).has_value());
    const auto found = this->store_.lookup(kFirst);
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(*found, value);
  }
}

TYPED_TEST(SecretStoreContractTest, StoreReplacesAndNamesAreIndependent) {
  ASSERT_TRUE(this->store_.store(kFirst, "one").has_value());
  ASSERT_TRUE(this->store_.store(kSecond, "two").has_value());
  ASSERT_TRUE(this->store_.store(kFirst, "three").has_value());
  EXPECT_EQ(this->store_.lookup(kFirst).value(), "three");
  EXPECT_EQ(this->store_.lookup(kSecond).value(), "two");

  ASSERT_TRUE(this->store_.clear(kFirst).has_value());
  EXPECT_EQ(this->store_.lookup(kFirst).value(), std::nullopt);
  EXPECT_EQ(this->store_.lookup(kSecond).value(), "two");
  EXPECT_TRUE(this->store_.clear(kFirst).has_value());  // nothing left to clear
}

// Searches the service directly by the "credential" attribute that holds the name. Storing twice
// under one name must leave exactly one item. The table is made without free functions, so name
// must stay alive until the unref.
TEST(SecretStoreLibsecretTest, ReplacingLeavesOneItem) {
  REQUIRE_TEST_KEYRING();
  SecretStoreLibsecret store;
  ASSERT_TRUE(store.store(kFirst, "a").has_value());
  ASSERT_TRUE(store.store(kFirst, "b").has_value());
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  const std::string name(kFirst);
  g_hash_table_insert(attributes, const_cast<char*>("credential"), const_cast<char*>(name.c_str()));
  GError* error = nullptr;
  GList* items =
      secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  ASSERT_EQ(error, nullptr);
  EXPECT_EQ(g_list_length(items), 1u);
  g_list_free_full(items, g_object_unref);
  ASSERT_TRUE(store.clear(kFirst).has_value());
}

TEST(SecretStoreLibsecretTest, ApiKeysRoundTripAndMalformedStoredKeysAreRefused) {
  REQUIRE_TEST_KEYRING();
  SecretStoreLibsecret store;
  using namespace speech;
  ASSERT_TRUE(delete_credential(store, "groq").has_value());
  ASSERT_TRUE(delete_credential(store, "azure").has_value());
  EXPECT_EQ(credential_presence(store, "groq", "azure"), (std::array<bool, 2>{false, false}));

  // write_credential trims the leading space and tab and the trailing U+3000 ideographic space.
  // The raw entry holds the trimmed key.
  ASSERT_TRUE(write_credential(store, "groq", " \tgsk_live_key\u3000").has_value());
  EXPECT_EQ(read_credential(store, "groq").value(), "gsk_live_key");
  EXPECT_EQ(store.lookup("dev.mardenlo.sayloom/stt/groq").value(), "gsk_live_key");
  EXPECT_EQ(credential_presence(store, "groq", "azure"), (std::array<bool, 2>{true, false}));

  // Written by another program into the same entry: a line break would end up in a header.
  ASSERT_TRUE(store.store("dev.mardenlo.sayloom/stt/azure", "key\r\nX-Injected: 1").has_value());
  // A stored value with a line break is refused with the format message, and credential_presence
  // then reports the key as absent.
  EXPECT_EQ(read_credential(store, "azure").error(), kStoredKeyFormatMessage);
  EXPECT_EQ(credential_presence(store, "groq", "azure"), (std::array<bool, 2>{true, false}));
  // An empty stored value reads as no key at all.
  ASSERT_TRUE(store.store("dev.mardenlo.sayloom/stt/azure", "").has_value());
  EXPECT_EQ(read_credential(store, "azure").value(), std::nullopt);

  ASSERT_TRUE(delete_credential(store, "groq").has_value());
  ASSERT_TRUE(delete_credential(store, "azure").has_value());
  EXPECT_EQ(read_credential(store, "groq").value(), std::nullopt);
}

// --- Cases that need a Secret Service of their own -------------------------------------------

// A command's first line of output.
std::string first_line(const std::string& command) {
  // Reads at most 511 characters of the first line, then strips the trailing CR and LF. The result
  // is empty if the command cannot start or prints nothing.
  std::string line;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 512> buffer{};
    if (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
      line = buffer.data();
    }
    pclose(pipe);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}

// Runs in a child process: a private bus with an unlocked keyring holding one item, which is
// then locked. Returns 0 when every call fails cleanly and at once.
int locked_keyring_child() {
  alarm(30);  // an unlock prompt would wait for ever; fail instead
  // A home directory per process id, so concurrent children never share keyring files. HOME and
  // XDG_DATA_HOME both point into it.
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("sayloom-locked-" + std::to_string(getpid()));
  std::filesystem::create_directories(home / "data");
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("HOME", home.c_str(), 1);

  // dbus-daemon prints its address and its pid on separate lines. tr joins them with a space, so
  // first_line gets both, split at the first space.
  const std::string bus_line =
      first_line("dbus-daemon --session --fork --print-address=1 --print-pid=1 | tr '\\n' ' '");
  const std::size_t space = bus_line.find(' ');
  if (space == std::string::npos) {
    std::fprintf(stderr, "no private bus\n");
    return 2;
  }
  const std::string address = bus_line.substr(0, space);
  const pid_t bus_pid = std::atoi(bus_line.c_str() + space + 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  // The read end of the pipe becomes the daemon's stdin. Once the password is written, closing the
  // write end gives the daemon the end of its input.
  int password[2];
  if (pipe(password) != 0) {
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, password[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, password[1]);
  char* argv[] = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--foreground"),
                  const_cast<char*>("--unlock"), const_cast<char*>("--components=secrets"),
                  nullptr};
  pid_t keyring_pid = -1;
  const int spawned =
      posix_spawnp(&keyring_pid, "gnome-keyring-daemon", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(password[0]);
  (void)!write(password[1], "locked-test", 11);
  close(password[1]);
  // Stops and reaps the daemon, terminates the bus and removes the home directory. Every return
  // after the spawn attempt goes through finish.
  const auto finish = [&](int code) {
    if (spawned == 0) {
      kill(keyring_pid, SIGTERM);
      waitpid(keyring_pid, nullptr, 0);
    }
    if (bus_pid > 0) {
      kill(bus_pid, SIGTERM);
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return code;
  };
  if (spawned != 0) {
    return finish(2);
  }
  // Asking before the daemon owns its name would have the bus start a second, locked one.
  const std::string ask =
      "dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / "
      "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets";
  bool owned = false;
  // At most 200 polls, 25 ms apart: about 5 s before giving up.
  for (int i = 0; i < 200 && !owned; ++i) {
    owned = first_line(ask).find("true") != std::string::npos;
    if (!owned) {
      std::this_thread::sleep_for(25ms);
    }
  }
  if (!owned) {
    std::fprintf(stderr, "keyring did not start\n");
    return finish(2);
  }

  SecretStoreLibsecret store;
  // Storing must first succeed while the keyring is unlocked, so the later failures can only come
  // from the lock.
  if (!store.store(kFirst, "before-lock")) {
    std::fprintf(stderr, "store on the unlocked keyring failed\n");
    return finish(3);
  }
  GError* error = nullptr;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  GList* collections = service != nullptr ? secret_service_get_collections(service) : nullptr;
  // Locks every collection. A result below 1 means nothing was locked.
  const int locked = secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
  g_list_free_full(collections, g_object_unref);
  if (service != nullptr) {
    g_object_unref(service);
  }
  if (locked < 1) {
    std::fprintf(stderr, "could not lock the keyring\n");
    return finish(4);
  }

  const auto looked_up = store.lookup(kFirst);
  const auto stored = store.store(kSecond, "after-lock");
  const auto cleared = store.clear(kFirst);
  // All three calls on the locked keyring must fail.
  if (looked_up || stored || cleared) {
    std::fprintf(stderr, "a call on the locked keyring did not fail: %d %d %d\n",
                 looked_up.has_value(), stored.has_value(), cleared.has_value());
    return finish(5);
  }
  // The failures are the desktop's texts and never hold the stored secret.
  for (const std::string& text : {looked_up.error(), stored.error(), cleared.error()}) {
    if (text.find("before-lock") != std::string::npos) {
      return finish(6);
    }
  }
  // The runtime sees the read failure as "key absent".
  if (speech::credential_presence(store, "groq", "azure") != std::array<bool, 2>{false, false}) {
    return finish(7);
  }
  return finish(0);
}

class SecretStoreLibsecretIsolatedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The threadsafe style re-executes the test binary for each death-test child, so the child
    // starts without the parent's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!in_test_desktop()) {
      GTEST_SKIP() << "starts its own bus and keyring only inside scripts/with-desktop";
    }
  }
};

// The child points the bus at a socket that does not exist, and exits 0 only if lookup, store and
// clear all fail. alarm kills a child that hangs.
TEST_F(SecretStoreLibsecretIsolatedTest, NoBusIsACleanError) {
  EXPECT_EXIT(
      {
        alarm(30);
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sayloom-bus", 1);
        SecretStoreLibsecret store;
        const bool all_failed =
            !store.lookup(kFirst) && !store.store(kFirst, "x") && !store.clear(kFirst);
        std::exit(all_failed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SecretStoreLibsecretIsolatedTest, LockedKeyringFailsWithoutPrompting) {
  // The child's exit code is 0 on success, 2 when the bus or keyring could not be set up, and 3 to
  // 7 for the step that went wrong.
  EXPECT_EXIT(std::exit(locked_keyring_child()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sayloom::platform
