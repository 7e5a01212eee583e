/*
 * Tests the Unix-socket single-instance claim: the first claim on a Place becomes Primary and
 * listens, and a later claim on the same Place connects and hands over its arguments and working
 * folder, which reach the first instance's callback once the default GLib main context runs. Each
 * test builds its own folder tree with Places, and second starts run on another thread or in a
 * forked child while the test thread pumps the loop. The cases cover leftover sockets, a removed
 * lock file, racing starts, runtime and fallback folders that are not private, names derived by
 * place_for, and listeners run as another user by ForeignListener.
 */
#include "platform/linux/single_instance_unix_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/testing/temp_folder.h"
#include "shell_test_support.h"

namespace sayloom::shell_test {
namespace {

namespace fs = std::filesystem;
using platform::SecondStart;
using platform::SingleInstance;
using platform::SingleInstanceUnixSocket;
using platform::testing::TempFolder;

// The other user's ids for the root-only test; the refusal texts it checks quote uid 65534.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// A folder tree like the real one: a private runtime folder and a shared temporary folder
// (sticky, open to all, as /tmp is) for the fallback. The top folder lets other users through,
// so a process of another user can act in the shared folder.
struct Places {
  TempFolder top;
  fs::path runtime = top / "run";
  fs::path shared = top / "tmp";

  // top at 0711 lets others pass through without listing it; runtime at 0700 is private; shared at
  // 01777 is writable by all, and the sticky bit lets only a file's owner remove or rename it.
  Places() {
    ::chmod(top.path().c_str(), 0711);
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
  }

  // fallback_name ends in the effective uid, so users get different fallback folders in the shared
  // one; a nullopt runtime_dir is the case the tests call unset.
  SingleInstanceUnixSocket::Place place(std::optional<fs::path> runtime_dir) const {
    return {.socket_name = "dev.mardenlo.sayloom-test.socket",
            .runtime_dir = std::move(runtime_dir),
            .fallback_parent = shared,
            .fallback_name = "dev.mardenlo.sayloom-" + std::to_string(::geteuid())};
  }
  SingleInstanceUnixSocket::Place place() const { return place(runtime); }
  // The folder a claim is expected to use when the runtime folder is not taken.
  fs::path fallback() const { return shared / place().fallback_name; }
};

// A second start from another thread, as a separate process would make it; the first
// instance's callbacks need this thread's main loop to run meanwhile.
std::expected<SingleInstance::Role, std::string> second_start(
    const SingleInstanceUnixSocket::Place& place, const SecondStart& start = {}) {
  std::atomic<bool> done{false};
  // role is written by the thread and read only after join.
  std::expected<SingleInstance::Role, std::string> role;
  std::thread other([&] {
    SingleInstanceUnixSocket second(place);
    // The second start gets a callback that does nothing, since starts handed to it are not
    // checked.
    role = second.claim(start, [](SecondStart) {});
    done = true;
  });
  // The first instance's callbacks run on this thread's default context, so the loop is pumped
  // until the other thread's claim returns.
  EXPECT_TRUE(pump_until([&] { return done.load(); }));
  other.join();
  return role;
}

TEST(SingleInstanceUnixSocketTest, SecondStartHandsOverToTheFirst) {
  Places places;
  SingleInstanceUnixSocket first(places.place());
  std::vector<SecondStart> starts;
  // The braces give SecondStart's args, then its working_dir, as the checks on starts below show.
  auto role = first.claim({{"sayloom"}, "/"}, [&](SecondStart s) { starts.push_back(s); });
  ASSERT_TRUE(role) << role.error();
  EXPECT_EQ(*role, SingleInstance::Role::Primary);
  // folder() is the private runtime folder, and notice() is empty because no fallback was needed.
  EXPECT_EQ(first.folder(), places.runtime);
  EXPECT_EQ(first.notice(), "");

  // A non-ASCII argument, an empty argument and a space in the folder must arrive unchanged.
  auto second = second_start(places.place(), {{"sayloom", "--한글", ""}, "/tmp/작업 폴더"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, SingleInstance::Role::HandedOver);
  // The callback runs from the main loop, so the handed start shows up only after pumping.
  ASSERT_TRUE(pump_until([&] { return !starts.empty(); }));
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].working_dir, "/tmp/작업 폴더");
  EXPECT_EQ(starts[0].args, (std::vector<std::string>{"sayloom", "--한글", ""}));
}

TEST(SingleInstanceUnixSocketTest, NameIsFreeAgainOnceTheFirstIsGone) {
  Places places;
  {
    // first's destructor at the end of this block gives the name up, so the next claim on the same
    // Place is Primary again.
    SingleInstanceUnixSocket first(places.place());
    ASSERT_EQ(first.claim({}, [](SecondStart) {}), SingleInstance::Role::Primary);
  }
  SingleInstanceUnixSocket again(places.place());
  EXPECT_EQ(again.claim({}, [](SecondStart) {}), SingleInstance::Role::Primary);
}

TEST(SingleInstanceUnixSocketTest, SocketLeftByACrashedInstanceIsTakenOver) {
  Places places;
  const auto place = places.place();
  // An instance that is killed leaves its socket file behind; nobody listens on it any more.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t crashed = ::fork();
  ASSERT_GE(crashed, 0);
  if (crashed == 0) {
    ::close(ready[0]);
    SingleInstanceUnixSocket instance(place);
    auto role = instance.claim({}, [](SecondStart) {});
    const char answer = role && *role == SingleInstance::Role::Primary ? 'P' : 'E';
    (void)!::write(ready[1], &answer, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(answer, 'P');
  ::kill(crashed, SIGKILL);
  ::waitpid(crashed, nullptr, 0);
  // symlink_status looks at the socket file itself without following it, showing that the leftover
  // file is really there.
  ASSERT_TRUE(fs::exists(fs::symlink_status(places.runtime / place.socket_name)));

  SingleInstanceUnixSocket next(place);
  int handed = 0;
  // next must take the dead socket over as Primary and then answer a second start on it.
  auto role = next.claim({}, [&](SecondStart) { ++handed; });
  ASSERT_TRUE(role) << role.error();
  EXPECT_EQ(*role, SingleInstance::Role::Primary);
  auto second = second_start(place);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, SingleInstance::Role::HandedOver);
  EXPECT_TRUE(pump_until([&] { return handed == 1; }));
}

TEST(SingleInstanceUnixSocketTest, ASocketThatAnswersIsKeptWhenItsLockFileWasRemoved) {
  Places places;
  const auto place = places.place();
  SingleInstanceUnixSocket first(place);
  int handed = 0;
  ASSERT_EQ(first.claim({}, [&](SecondStart) { ++handed; }), SingleInstance::Role::Primary);
  const fs::path socket = places.runtime / place.socket_name;
  struct stat listening {};
  // The listening socket's inode, used to show that the later starts connect to it without
  // replacing the file.
  ASSERT_EQ(::lstat(socket.c_str(), &listening), 0);

  // A cleaner of old files removes the lock file under the running instance. The next start
  // wins a lock on a new file, yet must hand over; so must the one after it, which finds that
  // new file left behind and unlocked.
  fs::remove(places.runtime / (place.socket_name + ".lock"));
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    auto second = second_start(place);
    ASSERT_TRUE(second) << second.error();
    ASSERT_EQ(*second, SingleInstance::Role::HandedOver);
    // handed counts handovers, so after round n it must be n.
    EXPECT_TRUE(pump_until([&] { return handed == round; }));
    struct stat now {};
    ASSERT_EQ(::lstat(socket.c_str(), &now), 0);
    // Same inode: neither start unlinked or rebound the socket the first instance listens on.
    EXPECT_EQ(now.st_ino, listening.st_ino);
  }
}

TEST(SingleInstanceUnixSocketTest, StartsRacingEachOtherEndWithExactlyOnePrimary) {
  Places places;
  constexpr int kStarts = 8;
  std::atomic<int> primaries{0};
  std::atomic<int> handed{0};
  std::atomic<int> finished{0};
  // All instances are built before any thread starts, so the claims themselves race, not the
  // construction.
  std::vector<std::unique_ptr<SingleInstanceUnixSocket>> instances(kStarts);
  std::atomic<int> handovers_seen{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kStarts; ++i) {
    instances[i] = std::make_unique<SingleInstanceUnixSocket>(places.place());
  }
  for (int i = 0; i < kStarts; ++i) {
    threads.emplace_back([&, i] {
      // Every instance gets the counting callback, since which one becomes Primary is not known in
      // advance.
      auto role = instances[i]->claim({}, [&](SecondStart) { ++handovers_seen; });
      if (role && *role == SingleInstance::Role::Primary) {
        ++primaries;
      } else if (role) {
        ++handed;
      }
      ++finished;
    });
  }
  // The listener's callbacks run on the default context, which this thread drives.
  ASSERT_TRUE(pump_until([&] { return finished.load() == kStarts; }));
  for (auto& t : threads) {
    t.join();
  }
  // Of 8 claims, 1 is Primary and 7 hand over; together they account for all 8, so none failed.
  EXPECT_EQ(primaries.load(), 1);
  EXPECT_EQ(handed.load(), kStarts - 1);
  // Handover callbacks can run after the claims return, so they are waited for separately.
  EXPECT_TRUE(pump_until([&] { return handovers_seen.load() == kStarts - 1; }));
}

TEST(SingleInstanceUnixSocketTest, RuntimeFolderThatIsNotPrivateGivesWayToOurOwnFolder) {
  struct Case {
    const char* what;
    std::function<std::optional<fs::path>(const Places&)> runtime;
    bool noticed;
  };
  // Unset gives no notice; each of the other four must name XDG_RUNTIME_DIR and the fallback path
  // in the notice.
  const std::vector<Case> cases = {
      {"unset", [](const Places&) { return std::nullopt; }, false},
      {"open to others",
       [](const Places& p) {
         ::chmod(p.runtime.c_str(), 0755);
         return p.runtime;
       },
       true},
      {"missing", [](const Places& p) { return p.top / "gone"; }, true},
      {"a file",
       [](const Places& p) {
         platform::testing::write_all(p.top / "file", "");
         return p.top / "file";
       },
       true},
      {"relative", [](const Places&) { return fs::path("run"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh Places for each case, so no case's folders affect the next one.
    Places places;
    const auto place = places.place(c.runtime(places));
    SingleInstanceUnixSocket first(place);
    auto role = first.claim({}, [](SecondStart) {});
    ASSERT_TRUE(role) << role.error();
    EXPECT_EQ(*role, SingleInstance::Role::Primary);
    EXPECT_EQ(first.folder(), places.fallback());
    // The fallback folder is created private, with mode 0700.
    EXPECT_EQ(platform::testing::permission_bits(places.fallback()), 0700u);
    if (c.noticed) {
      EXPECT_NE(first.notice().find("XDG_RUNTIME_DIR"), std::string::npos) << first.notice();
      EXPECT_NE(first.notice().find(places.fallback().string()), std::string::npos);
    } else {
      EXPECT_EQ(first.notice(), "");
    }
    // A second start with the same Place must still reach the first instance through the fallback
    // folder.
    auto second = second_start(place);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, SingleInstance::Role::HandedOver);
  }
}

TEST(SingleInstanceUnixSocketTest, FallbackFolderThatIsNotPrivateIsRefusedWithTheReason) {
  struct Case {
    const char* what;
    std::function<void(const Places&)> prepare;
    const char* reason;
  };
  // Each shape of an existing fallback path must make claim fail, with the reason and the path in
  // its error.
  const std::vector<Case> cases = {
      {"open to others",
       [](const Places& p) {
         fs::create_directory(p.fallback());
         ::chmod(p.fallback().c_str(), 0777);
       },
       "lets other users in"},
      {"a link to a private folder",
       [](const Places& p) { fs::create_directory_symlink(p.runtime, p.fallback()); },
       "is not a folder"},
      {"a file", [](const Places& p) { platform::testing::write_all(p.fallback(), ""); },
       "is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Places places;
    c.prepare(places);
    // A nullopt runtime folder sends claim straight to the fallback.
    SingleInstanceUnixSocket first(places.place(std::nullopt));
    auto role = first.claim({}, [](SecondStart) {});
    ASSERT_FALSE(role);
    EXPECT_NE(role.error().find(c.reason), std::string::npos) << role.error();
    EXPECT_NE(role.error().find(places.fallback().string()), std::string::npos) << role.error();
  }
}

TEST(SingleInstanceUnixSocketTest, PlacesComeFromTheEnvironmentAndTheDataFolder) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* temp = std::getenv("TMPDIR");
  // The environment is saved so it can be restored at the end; a variable that was missing is
  // restored by unsetting it.
  const std::string saved_runtime = runtime ? runtime : "";
  const std::string saved_temp = temp ? temp : "";

  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  ::setenv("TMPDIR", "/var/tmp/mine", 1);
  // The same id with two data folders, a and b; c is a's path with a ./ segment in it.
  const auto a = SingleInstanceUnixSocket::place_for("dev.mardenlo.sayloom",
                                                     "/home/u/.local/share/dev.mardenlo.sayloom");
  const auto b = SingleInstanceUnixSocket::place_for("dev.mardenlo.sayloom",
                                                     "/tmp/other/dev.mardenlo.sayloom");
  const auto c = SingleInstanceUnixSocket::place_for("dev.mardenlo.sayloom",
                                                     "/home/u/.local/share/./dev.mardenlo.sayloom");
  // The socket name depends on the data folder: two folders give two channels, and the ./ spelling
  // shares a's.
  EXPECT_NE(a.socket_name, b.socket_name);
  EXPECT_EQ(a.socket_name, c.socket_name);
  EXPECT_TRUE(a.socket_name.starts_with("dev.mardenlo.sayloom-")) << a.socket_name;
  // No slash, so the name is one entry inside the chosen folder.
  EXPECT_EQ(a.socket_name.find('/'), std::string::npos);
  EXPECT_EQ(a.runtime_dir, fs::path("/run/user/1000"));
  EXPECT_EQ(a.fallback_parent, fs::path("/var/tmp/mine"));
  EXPECT_EQ(a.fallback_name, "dev.mardenlo.sayloom-" + std::to_string(::geteuid()));

  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", "relative", 1);
  const auto unset = SingleInstanceUnixSocket::place_for("dev.mardenlo.sayloom", "/d");
  EXPECT_FALSE(unset.runtime_dir);
  EXPECT_EQ(unset.fallback_parent, fs::path("/tmp"));

  // Restores both variables, setting back the saved value or unsetting one that was missing.
  runtime ? ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
  temp ? ::setenv("TMPDIR", saved_temp.c_str(), 1) : ::unsetenv("TMPDIR");
}

TEST(SingleInstanceUnixSocketTest, EverySpellingOfOneDataFolderNamesOneChannel) {
  // real/data is the data home; "link" leads to it, "up" to real/inner, whose parent is real.
  TempFolder top;
  const fs::path real = top / "real";
  fs::create_directories(real / "data");
  fs::create_directories(real / "inner");
  fs::create_directory_symlink(real / "data", top / "link");
  fs::create_directory_symlink(real / "inner", top / "up");
  const std::string id = "dev.mardenlo.sayloom";
  const auto name = [&](const fs::path& data_folder) {
    return SingleInstanceUnixSocket::place_for(id, data_folder).socket_name;
  };

  // Asked before the data folder exists and again once it does, as the first start and a
  // later one ask.
  for (const bool made : {false, true}) {
    SCOPED_TRACE(made ? "data folder made" : "data folder not made yet");
    if (made) {
      fs::create_directory(real / "data" / id);
    }
    // The reference name comes from the plain real path and is worked out again in each round.
    const std::string expected = name(real / "data" / id);
    const struct {
      const char* what;
      fs::path data_folder;
    } spellings[] = {
        {"through a link", top / "link" / id},
        {"through a link, then ..", top / "up" / ".." / "data" / id},
        {"doubled slashes and .", top.path().string() + "//real/./data//" + id},
        {"a trailing slash", (real / "data" / id).string() + "/"},
    };
    for (const auto& spelling : spellings) {
      EXPECT_EQ(name(spelling.data_folder), expected) << spelling.what;
    }
    // Letters that look alike but lead elsewhere: "up/.." is real, not top.
    EXPECT_NE(name(top / "data" / id), expected);
  }
}

// A process of another user (nobody) that listens on the given socket paths, optionally after
// taking the given lock file while still privileged, and counts the bytes it is sent.
class ForeignListener {
 public:
  struct Options {
    // Paths bound as root end up owned by root on disk while the listening process is nobody.
    std::vector<fs::path> bind_as_root = {};  // bound before dropping to nobody, listened on after
    std::vector<fs::path> bind_as_nobody = {};
    std::optional<fs::path> lock = {};
  };

  // Binds in two phases: bind_as_root paths while still root, then the process drops to 65534 and
  // binds bind_as_nobody, and it listens on all of them only after that.
  explicit ForeignListener(const Options& options) {
    // Everything the child needs is prepared here: after fork it makes system calls only.
    std::vector<sockaddr_un> root_addresses;
    std::vector<sockaddr_un> nobody_addresses;
    for (const auto& path : options.bind_as_root) {
      root_addresses.push_back(address(path));
    }
    for (const auto& path : options.bind_as_nobody) {
      nobody_addresses.push_back(address(path));
    }
    const std::string lock = options.lock ? options.lock->string() : "";
    int ready[2];
    int result[2];
    // ready carries R or F once the child is set up, result carries the byte count back, and
    // closing the write end of stop_ ends the child's loop.
    if (::pipe(ready) != 0 || ::pipe(result) != 0 || ::pipe(stop_) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = ::fork();
    // The parent keeps result's read end and stop_'s write end, and blocks on ready until the
    // child is listening or has failed; ok_ is true only on R.
    if (pid_ != 0) {
      ::close(ready[1]);
      ::close(result[1]);
      ::close(stop_[0]);
      result_ = result[0];
      char answer = 0;
      ok_ = ::read(ready[0], &answer, 1) == 1 && answer == 'R';
      ::close(ready[0]);
      return;
    }
    ::close(ready[0]);
    ::close(result[0]);
    ::close(stop_[1]);
    // A failure writes F so the parent's read returns, then exits at once with _exit.
    auto fail = [&] {
      (void)!::write(ready[1], "F", 1);
      ::_exit(1);
    };
    if (!lock.empty()) {
      // The lock is taken as root before privileges are dropped, with a non-blocking flock, so a
      // lock someone already holds makes the child fail.
      const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        fail();
      }
    }
    std::vector<int> sockets;
    for (const auto& a : root_addresses) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) {
        fail();
      }
      sockets.push_back(fd);
    }
    // setgid comes before setuid: once setuid drops root, the process can no longer change its
    // group.
    if (::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) {
      fail();
    }
    for (const auto& a : nobody_addresses) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) {
        fail();
      }
      sockets.push_back(fd);
    }
    // Listening now, as nobody, makes nobody the peer every connecting process sees.
    for (int fd : sockets) {
      if (::listen(fd, 16) != 0) {
        fail();
      }
    }
    (void)!::write(ready[1], "R", 1);
    long received = 0;
    std::vector<pollfd> waits;
    for (int fd : sockets) {
      waits.push_back({fd, POLLIN, 0});
    }
    waits.push_back({stop_[0], POLLIN, 0});
    while (true) {
      // No timeout; an error such as EINTR just polls again.
      if (::poll(waits.data(), waits.size(), -1) < 0) {
        continue;
      }
      // The stop pipe is the last entry; closing its write end raises POLLHUP there and ends the
      // loop.
      if (waits.back().revents != 0) {
        break;
      }
      for (std::size_t i = 0; i + 1 < waits.size(); ++i) {
        if (waits[i].revents == 0) {
          continue;
        }
        // Each connection is read to its end and its bytes counted; the tests expect the total to
        // stay 0.
        const int client = ::accept(waits[i].fd, nullptr, nullptr);
        if (client < 0) {
          continue;
        }
        char buffer[256];
        ssize_t n;
        while ((n = ::read(client, buffer, sizeof(buffer))) > 0) {
          received += n;
        }
        ::close(client);
      }
    }
    (void)!::write(result[1], &received, sizeof(received));
    ::_exit(0);
  }

  // Stops the child if the test did not, so no listener outlives its case.
  ~ForeignListener() { (void)stop(); }

  bool ok() const { return ok_; }

  // Ends the listener; the number of bytes other processes sent it.
  long stop() {
    // Returns -1 without touching descriptors when there is no child to stop: already stopped, or
    // never forked.
    if (pid_ <= 0) {
      return -1;
    }
    ::close(stop_[1]);
    long received = -1;
    // received stays -1 when the child ended without writing its count.
    if (::read(result_, &received, sizeof(received)) != sizeof(received)) {
      received = -1;
    }
    ::close(result_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
    return received;
  }

 private:
  static sockaddr_un address(const fs::path& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copying at most one byte less than sun_path leaves the last byte of the zeroed address as
    // the terminator.
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    return a;
  }

  pid_t pid_ = 0;
  bool ok_ = false;
  int stop_[2] = {-1, -1};
  int result_ = -1;
};

// Creates the folder owned by 65534 and private to that user, as another user's folder would be;
// chown needs root.
void give_to_nobody(const fs::path& folder) {
  fs::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), kNobody, kNogroup), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
}

// Another local user takes, before us, every name this program could use: the program must
// never hand over to it (and so end), and where it cannot take a channel safely it says why.
TEST(SingleInstanceUnixSocketTest, AnotherUserListeningOnOurNamesNeverEndsThisStart) {
  // chown, setuid and binding as another user all need root.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a listener as another user";
  }
  struct Case {
    const char* what;
    bool runtime_set;
    // Prepares folders as root and says where nobody listens.
    std::function<ForeignListener::Options(const Places&)> occupy;
    bool primary;              // else: refused, running alone
    std::string_view reason;   // in the refusal
    bool in_fallback = false;  // for a primary
  };
  const std::vector<Case> cases = {
      {"our fallback folder made first by another user, runtime folder ours", true,
       [](const Places& p) {
         give_to_nobody(p.fallback());
         const auto socket = p.fallback() / p.place().socket_name;
         return ForeignListener::Options{.bind_as_nobody = {socket}};
       },
       true, ""},
      {"our fallback folder made first by another user, no runtime folder", false,
       [](const Places& p) {
         give_to_nobody(p.fallback());
         const auto socket = p.fallback() / p.place().socket_name;
         return ForeignListener::Options{.bind_as_nobody = {socket}};
       },
       false, "belongs to another user (uid 65534)"},
      {"a runtime folder of another user with a listener on our name", true,
       [](const Places& p) {
         ::chown(p.runtime.c_str(), kNobody, kNogroup);
         const auto socket = p.runtime / p.place().socket_name;
         return ForeignListener::Options{.bind_as_nobody = {socket}};
       },
       true, "", true},
      {"our lock held and our socket answered by another user", true,
       [](const Places& p) {
         const auto socket = p.runtime / p.place().socket_name;
         return ForeignListener::Options{
             .bind_as_root = {socket},
             .lock = p.runtime / (p.place().socket_name + ".lock"),
         };
       },
       false, "held by another user (uid 65534)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Places places;
    // The listener holds the names before claim runs, and ok() shows it is ready.
    ForeignListener listener(c.occupy(places));
    ASSERT_TRUE(listener.ok());
    const auto place = places.place(c.runtime_set ? std::optional(places.runtime) : std::nullopt);
    SingleInstanceUnixSocket first(place);
    int handed = 0;
    auto role = first.claim({{"sayloom"}, "/"}, [&](SecondStart) { ++handed; });
    if (c.primary) {
      ASSERT_TRUE(role) << role.error();
      EXPECT_EQ(*role, SingleInstance::Role::Primary);
      // A Primary must be in the fallback only where the case says so, otherwise in the runtime
      // folder.
      EXPECT_EQ(first.folder(), c.in_fallback ? places.fallback() : places.runtime);
      // Our own second start still reaches us.
      auto second = second_start(place);
      ASSERT_TRUE(second) << second.error();
      EXPECT_EQ(*second, SingleInstance::Role::HandedOver);
      EXPECT_TRUE(pump_until([&] { return handed == 1; }));
    } else {
      ASSERT_FALSE(role) << "claimed as " << int(*role);
      EXPECT_NE(role.error().find(c.reason), std::string::npos) << role.error();
    }
    // Nothing of this start reached the other user.
    EXPECT_EQ(listener.stop(), 0);
  }
}

}  // namespace
}  // namespace sayloom::shell_test
