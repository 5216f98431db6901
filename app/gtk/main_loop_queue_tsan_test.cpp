/*
 * Drives the queue against a private GLib context, so each test decides when the loop turns. A
 * posting thread first races the loop and a close; the other tests stay on one thread and check
 * the order of nested posts and the fate of tasks once the queue is closed.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "app/bridge/lifecycle.h"
#include "app/gtk/main_loop_queue.h"

namespace app::shell {
namespace {
namespace gtk_main_loop_queue_tsan_test {

struct Context {
  GMainContext* context = g_main_context_new();
  ~Context() { g_main_context_unref(context); }
};

TEST(MainLoopQueue, PostsFromAThreadRunInOrderAndQuittingNeverWaitsForThem) {
  Context loop;
  auto queue = std::make_shared<MainLoopQueue>(loop.context);
  std::vector<int> ran;  // touched by the main loop only
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  std::promise<void> poster_done;
  std::future<void> finished = poster_done.get_future();
  std::thread poster([&] {
    for (int i = 0; !stop.load(); ++i) {
      // The index is captured by value and the list by reference, so the list must outlive the
      // thread and the queued tasks.
      queue->post([&ran, i] { ran.push_back(i); });
      posted.store(i + 1);
    }
    poster_done.set_value();
  });

  // The loop runs a while, then quits while the thread keeps posting, as the service's event
  // threads do while quitting waits for the service to stop.
  while (ran.size() < 1000) g_main_context_iteration(loop.context, TRUE);
  queue->close();
  while (posted.load() < static_cast<int>(ran.size()) + 1000) std::this_thread::yield();
  stop.store(true);
  // A join has no time limit, so the future bounds the wait before the thread is joined.
  EXPECT_EQ(finished.wait_for(bridge::kQuitWaitsForStop), std::future_status::ready);
  poster.join();

  const std::size_t before = ran.size();
  while (g_main_context_iteration(loop.context, FALSE)) {
  }
  EXPECT_GE(before, 1000u);
  EXPECT_LE(ran.size(), static_cast<std::size_t>(posted.load()));
  // Post number i appends i, so an entry unlike its index would show a lost, repeated or reordered
  // task.
  for (std::size_t i = 0; i < ran.size(); ++i) ASSERT_EQ(ran[i], static_cast<int>(i));
}

TEST(MainLoopQueue, PostOnTheLoopsOwnThreadRunsLaterAfterWhatCameBefore) {
  Context loop;
  ASSERT_TRUE(g_main_context_acquire(loop.context));
  MainLoopQueue queue(loop.context);
  std::vector<int> ran;
  // Tasks 1 and 2 form the first batch. Task 1 posts 3 after that batch was taken, so 3 waits for
  // a second source and the order is 1, 2, 3.
  queue.post([&] {
    ran.push_back(1);
    queue.post([&] { ran.push_back(3); });
  });
  queue.post([&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty());
  while (g_main_context_iteration(loop.context, FALSE)) {
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  g_main_context_release(loop.context);
}

TEST(MainLoopQueue, ClosedQueueDropsWhatWaitsAndWhatComes) {
  Context loop;
  MainLoopQueue queue(loop.context);
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  int ran = 0;
  queue.post([&ran, alive] { ++ran; });
  // Leaves the queued task as the sole owner, so the expired watch below proves its destruction.
  alive.reset();
  queue.close();
  EXPECT_TRUE(watch.expired());  // the waiting task was destroyed, not kept
  queue.post([&ran] { ++ran; });
  while (g_main_context_iteration(loop.context, FALSE)) {
  }
  EXPECT_EQ(ran, 0);
}

}  // namespace gtk_main_loop_queue_tsan_test
}  // namespace
}  // namespace app::shell
