/*
 * Checks three things about ThreadPool: every submitted task runs with no more threads than the
 * cap, a thread is started for each queued task while none is idle, and destruction drops queued
 * tasks while a running one keeps going. Results travel through promises in shared Sync records,
 * and the final waits are bounded at ten seconds so a broken pool fails instead of hanging.
 */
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
  struct Sync {
    std::atomic<int> done{0};
    std::promise<void> all;
  };
  auto sync = std::make_shared<Sync>();
  auto all = sync->all.get_future();
  ThreadPool pool(4);
  for (int i = 0; i < 100; ++i) {
    pool.submit([sync] {
      // The atomic increment returns the new count, so exactly one task sees 100 and sets the
      // promise once.
      if (++sync->done == 100) {
        sync->all.set_value();
      }
    });
  }
  ASSERT_EQ(all.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_LE(pool.thread_count(), 4u);
  EXPECT_EQ(sync->done.load(), 100);
}

TEST(ThreadPoolTest, StartsThreadsSoThatBlockedTasksDoNotStarveLaterOnes) {
  // Shared by the tasks, which may still be finishing when the test ends.
  struct Sync {
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool release = false;
    std::promise<void> last;
  };
  auto sync = std::make_shared<Sync>();
  auto last = sync->last.get_future();
  ThreadPool pool(8);
  // Seven tasks block until the eighth runs: with fewer threads than tasks this hangs.
  for (int i = 0; i < 7; ++i) {
    pool.submit([sync] {
      std::unique_lock lock(sync->mutex);
      ++sync->waiting;
      sync->changed.notify_all();
      sync->changed.wait(lock, [&] { return sync->release; });
    });
  }
  pool.submit([sync] {
    std::unique_lock lock(sync->mutex);
    // The last task waits until all seven are parked in their wait, which takes eight threads at
    // once, then releases them.
    sync->changed.wait(lock, [&] { return sync->waiting == 7; });
    sync->release = true;
    sync->changed.notify_all();
    sync->last.set_value();
  });
  EXPECT_EQ(last.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(ThreadPoolTest, DropsQueuedTasksAndLetsRunningOnesFinishWhenDestroyed) {
  struct Sync {
    std::promise<void> started;
    std::promise<void> go_on;
    std::promise<void> finished;
  };
  auto sync = std::make_shared<Sync>();
  auto started = sync->started.get_future();
  auto finished = sync->finished.get_future();
  auto dropped = std::make_shared<int>(0);
  std::weak_ptr<int> watch = dropped;
  {
    ThreadPool pool(1);
    pool.submit([sync, go = sync->go_on.get_future()]() mutable {
      sync->started.set_value();
      go.wait();
      sync->finished.set_value();
    });
    // Waiting here makes sure the single thread is busy, so the next task stays queued rather than
    // starting.
    started.wait();
    // The lambda holds the only owner of the int, so watch expires exactly when the queued task is
    // destroyed.
    pool.submit([dropped = std::move(dropped)] { *dropped = 1; });
  }
  // The queued task was destroyed without running; the running one goes on.
  EXPECT_TRUE(watch.expired());
  sync->go_on.set_value();
  EXPECT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace sayloom::platform
