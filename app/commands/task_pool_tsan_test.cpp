/*
 * Checks how the pool grows, reuses, retires and drains its threads. A gate holds jobs in place so
 * thread counts can be read while they are stable, and polling covers what happens shortly after a
 * job ends. Locals that jobs capture by reference must outlive those jobs, which decides where
 * each test waits.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands/task_pool.h"
#include "testing/eventually.h"
#include "testing/gate.h"

namespace app {
namespace {
namespace commands_task_pool_tsan_test {

constexpr auto kWait = std::chrono::seconds(10);

TEST(TaskPool, JobsHeldAtOnceEachGetAThreadOfTheirOwn) {
  TaskPool pool;
  test_support::Gate gate;
  std::atomic<int> done{0};
  constexpr int kJobs = 40;
  for (int i = 0; i < kJobs; ++i) {
    pool.submit([&] {
      gate.pass();
      done.fetch_add(1);
    });
  }
  // All of them wait at once: no job queues behind another that waits.
  ASSERT_TRUE(gate.wait_for_held(kJobs, kWait));
  EXPECT_EQ(pool.threads(), static_cast<std::size_t>(kJobs));
  gate.open();
  // The gate and counter are destroyed before the pool, so every job must be done with them first.
  ASSERT_TRUE(test_support::eventually([&] { return done.load() == kJobs; }, kWait));
}

TEST(TaskPool, AnIdleThreadTakesTheNextJob) {
  TaskPool pool;
  std::atomic<int> done{0};
  for (int round = 1; round <= 5; ++round) {
    pool.submit([&] { done.fetch_add(1); });
    // The counter rises while the thread is still busy; submitting before it is idle would start a
    // second thread.
    ASSERT_TRUE(test_support::eventually(
        [&] { return done.load() == round && pool.idle_threads() == 1; }, kWait));
    EXPECT_EQ(pool.threads(), 1u);
  }
}

TEST(TaskPool, IdleThreadsEndAfterTheLimitAndNewJobsStillRun) {
  TaskPool pool(std::chrono::milliseconds(20));
  std::atomic<int> done{0};
  pool.submit([&] { done.fetch_add(1); });
  pool.submit([&] { done.fetch_add(1); });
  // Submit counts a thread at once, so zero means both jobs were taken and their threads ended.
  ASSERT_TRUE(test_support::eventually([&] { return pool.threads() == 0; }, kWait));
  EXPECT_EQ(done.load(), 2);
  pool.submit([&] { done.fetch_add(1); });
  ASSERT_TRUE(test_support::eventually([&] { return done.load() == 3; }, kWait));
}

TEST(TaskPool, AThrowingJobLeavesItsThreadForTheNext) {
  TaskPool pool;
  std::atomic<bool> ran{false};
  pool.submit([] { throw 1; });
  ASSERT_TRUE(test_support::eventually([&] { return pool.idle_threads() == 1; }, kWait));
  pool.submit([&] { ran = true; });
  ASSERT_TRUE(test_support::eventually([&] { return ran.load(); }, kWait));
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(TaskPool, DestroyingThePoolFinishesWhatWasSubmitted) {
  // Declared before the pool, so they survive its destructor, which may still be waiting on the
  // held jobs.
  std::atomic<int> done{0};
  test_support::Gate gate;
  std::thread opener;
  {
    TaskPool pool;
    for (int i = 0; i < 3; ++i) {
      pool.submit([&] {
        gate.pass();
        done.fetch_add(1);
      });
    }
    ASSERT_TRUE(gate.wait_for_held(3, kWait));
    opener = std::thread([&] { gate.open(); });
  }
  opener.join();
  EXPECT_EQ(done.load(), 3);
}

}  // namespace commands_task_pool_tsan_test
}  // namespace
}  // namespace app
