#include "platform/linux/single_instance_unix_socket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "shell_test_support.h"

namespace sayloom::shell_test {
namespace {

using platform::SecondStart;
using platform::SingleInstance;
using platform::SingleInstanceUnixSocket;

std::string unique_name(const char* what) {
  return std::string("sayloom-test/") + what + "/" + std::to_string(::getpid()) + "/" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

TEST(SingleInstanceUnixSocketTest, SecondStartHandsOverToTheFirst) {
  const std::string name = unique_name("handover");
  SingleInstanceUnixSocket first(name);
  std::vector<SecondStart> starts;
  auto role = first.claim({{"sayloom"}, "/"}, [&](SecondStart s) { starts.push_back(s); });
  ASSERT_TRUE(role) << role.error();
  EXPECT_EQ(*role, SingleInstance::Role::Primary);

  // The second start waits for the first to take the hand-over, which needs this loop.
  std::atomic<bool> done{false};
  std::expected<SingleInstance::Role, std::string> second_role;
  std::thread second_process([&] {
    SingleInstanceUnixSocket second(name);
    second_role = second.claim({{"sayloom", "--한글", ""}, "/tmp/작업 폴더"}, [](SecondStart) {});
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done.load() && !starts.empty(); }));
  second_process.join();
  ASSERT_TRUE(second_role) << second_role.error();
  EXPECT_EQ(*second_role, SingleInstance::Role::HandedOver);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].working_dir, "/tmp/작업 폴더");
  EXPECT_EQ(starts[0].args, (std::vector<std::string>{"sayloom", "--한글", ""}));
}

TEST(SingleInstanceUnixSocketTest, NameIsFreeAgainOnceTheFirstIsGone) {
  const std::string name = unique_name("free");
  {
    SingleInstanceUnixSocket first(name);
    ASSERT_EQ(first.claim({}, [](SecondStart) {}), SingleInstance::Role::Primary);
  }
  SingleInstanceUnixSocket again(name);
  EXPECT_EQ(again.claim({}, [](SecondStart) {}), SingleInstance::Role::Primary);
}

TEST(SingleInstanceUnixSocketTest, StartsRacingEachOtherEndWithExactlyOnePrimary) {
  const std::string name = unique_name("race");
  constexpr int kStarts = 8;
  std::atomic<int> primaries{0};
  std::atomic<int> handed{0};
  std::atomic<int> finished{0};
  std::vector<std::unique_ptr<SingleInstanceUnixSocket>> instances(kStarts);
  std::atomic<int> handovers_seen{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kStarts; ++i) {
    instances[i] = std::make_unique<SingleInstanceUnixSocket>(name);
  }
  for (int i = 0; i < kStarts; ++i) {
    threads.emplace_back([&, i] {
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
  EXPECT_EQ(primaries.load(), 1);
  EXPECT_EQ(handed.load(), kStarts - 1);
  EXPECT_TRUE(pump_until([&] { return handovers_seen.load() == kStarts - 1; }));
}

TEST(SingleInstanceUnixSocketTest, NamesDependOnTheDataFolder) {
  const auto a = SingleInstanceUnixSocket::name_for("dev.mardenlo.sayloom", "/home/u/.local/share");
  const auto b = SingleInstanceUnixSocket::name_for("dev.mardenlo.sayloom", "/tmp/other");
  const auto c =
      SingleInstanceUnixSocket::name_for("dev.mardenlo.sayloom", "/home/u/.local/share/");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("dev.mardenlo.sayloom/", 0), 0u);
  EXPECT_LT(a.size(), 100u);
  (void)c;
}

}  // namespace
}  // namespace sayloom::shell_test
