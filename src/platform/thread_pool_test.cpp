#include "platform/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace sayloom::platform {
namespace {

TEST(ThreadPoolTest, RunsEveryTask) {
  std::atomic<int> done{0};
  std::promise<void> all;
  {
    ThreadPool pool(4);
    for (int i = 0; i < 100; ++i) {
      pool.submit([&] {
        if (++done == 100) {
          all.set_value();
        }
      });
    }
    ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_LE(pool.thread_count(), 4u);
  }
  EXPECT_EQ(done.load(), 100);
}

TEST(ThreadPoolTest, StartsThreadsSoThatBlockedTasksDoNotStarveLaterOnes) {
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  bool release = false;
  // The pool is declared last so that it joins its threads before the waits' mutex goes.
  ThreadPool pool(8);
  // Seven tasks block until the eighth runs: with fewer threads than tasks this hangs.
  for (int i = 0; i < 7; ++i) {
    pool.submit([&] {
      std::unique_lock lock(mutex);
      ++waiting;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    });
  }
  std::promise<void> last;
  pool.submit([&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting == 7; });
    release = true;
    changed.notify_all();
    last.set_value();
  });
  EXPECT_EQ(last.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(ThreadPoolTest, DropsQueuedTasksAndLetsRunningOnesFinishWhenDestroyed) {
  std::promise<void> started;
  std::promise<void> go_on;
  std::shared_future<void> go = go_on.get_future().share();
  std::promise<void> finished;
  auto dropped = std::make_shared<int>(0);
  std::weak_ptr<int> watch = dropped;
  {
    ThreadPool pool(1);
    pool.submit([&, go] {
      started.set_value();
      go.wait();
      finished.set_value();
    });
    started.get_future().wait();
    pool.submit([dropped = std::move(dropped)] { *dropped = 1; });
  }
  // The queued task was destroyed without running; the running one goes on.
  EXPECT_TRUE(watch.expired());
  go_on.set_value();
  EXPECT_EQ(finished.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace sayloom::platform
