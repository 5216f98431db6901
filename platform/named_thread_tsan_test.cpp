/*
 * Runs real threads through `NamedThread` and checks what a body sees of its name and stack, when
 * the finished flag turns true, and what happens to a thread whose handle is detached, dropped or
 * moved. Promises and futures hold a body at a known point or carry its findings back, so the
 * checks don't rest on timing. The last test asks for stacks that cannot be had and expects an
 * error instead of a thread.
 */
#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>

#include "platform/named_thread.h"
#include "testing/eventually.h"

namespace platform {
namespace {
namespace named_thread_tsan_test {

using std::chrono::milliseconds;
using test_support::eventually;

constexpr milliseconds kPatience{10'000};

// Asks for the attributes of the running thread, not for those it was started with. A failure
// gives 0, which is below any stack the test asks for and so fails its check.
std::size_t own_stack_size() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
}

TEST(NamedThread, TheBodyRunsNamedOnTheStackAskedFor) {
  struct Case {
    std::string name;
    std::size_t stack;
  };
  const Case cases[] = {
      {"motore", NamedThread::kStackBytes},
      {"abcdefghijklmno", 4 * 1024 * 1024},  // the longest name the system holds
  };
  for (const Case& c : cases) {
    std::promise<std::pair<std::string, std::size_t>> seen;
    auto thread = NamedThread::start(
        c.name,
        [&] {
          seen.set_value({current_thread_name(), own_stack_size()});
        },
        c.stack);
    ASSERT_TRUE(thread.has_value()) << thread.error().text();
    // Waits for the body's report. The join that follows comes before `seen` is destroyed at the
    // end of the round, since the body holds it by reference.
    const auto [name, stack] = seen.get_future().get();
    thread->join();
    EXPECT_EQ(name, c.name);
    // At least: the system may hand over a larger stack it kept from an ended thread.
    EXPECT_GE(stack, c.stack) << c.name;
  }
}

TEST(NamedThread, FinishedTellsWithoutBlockingAndComesAfterTheCapturesAreGone) {
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  auto captured = std::make_shared<int>(7);
  // Watches the integer without owning it. The only owner moves into the lambda, so the pointer
  // expires exactly when the body's captures are destroyed.
  const std::weak_ptr<int> watch = captured;
  auto thread =
      NamedThread::start("t", [started, captured = std::move(captured)] { started.wait(); });
  ASSERT_TRUE(thread.has_value());
  EXPECT_TRUE(thread->joinable());
  EXPECT_FALSE(thread->finished());  // held until `go`
  go.set_value();
  ASSERT_TRUE(eventually([&] { return thread->finished(); }));
  // Needs no waiting of its own: `run` destroys the body before it sets the flag, so a flag seen
  // as true means the capture is gone.
  EXPECT_TRUE(watch.expired());
  thread->join();
  EXPECT_FALSE(thread->joinable());
  EXPECT_TRUE(thread->finished());
}

TEST(NamedThread, ADetachedOrDroppedThreadRunsToItsEnd) {
  // The first round detaches by hand; the second leaves it to the handle's destructor.
  for (const bool drop : {false, true}) {
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    std::promise<std::string> done;
    std::future<std::string> result = done.get_future();
    {
      auto thread = NamedThread::start("alone", [&done, released] {
        released.wait();
        done.set_value(current_thread_name());
      });
      ASSERT_TRUE(thread.has_value());
      if (!drop) {
        thread->detach();
        EXPECT_FALSE(thread->joinable());
      }
    }  // a handle still holding its thread lets it go
    // The body is released only after the handle is gone, so the name it sends back proves that it
    // ran on without one.
    go.set_value();
    EXPECT_EQ(result.get(), "alone");
  }
}

TEST(NamedThread, AMovedHandleHoldsTheThread) {
  std::atomic<int> runs{0};
  auto started = NamedThread::start("m", [&] { ++runs; });
  ASSERT_TRUE(started.has_value());
  NamedThread moved = std::move(*started);
  // `started` still holds a value here, a handle that was moved from. It may be asked `joinable`,
  // whereas `finished` would stop the process.
  EXPECT_FALSE(started->joinable());
  EXPECT_TRUE(moved.joinable());
  NamedThread assigned = std::move(moved);
  assigned.join();
  // The join makes this final: the body has ended before the count is read.
  EXPECT_EQ(runs.load(), 1);
}

TEST(NamedThread, AThreadTheSystemCannotMakeIsAnErrorAndTheBodyNeverRuns) {
  // The two sizes fail at different steps. 1 byte is refused by pthread_attr_setstacksize; 1 << 50
  // bytes, or 1 PiB, passes as a setting and fails in pthread_create when the stack cannot be
  // mapped.
  const std::size_t refused[] = {
      1,                     // below the smallest stack a thread may have
      std::size_t{1} << 50,  // more address space than a process has
  };
  for (const std::size_t stack : refused) {
    bool ran = false;
    auto thread = NamedThread::start(
        "never", [&] { ran = true; }, stack);
    ASSERT_FALSE(thread.has_value()) << stack;
    EXPECT_NE(thread.error().error_number, 0);
    EXPECT_FALSE(thread.error().text().empty());
    EXPECT_FALSE(ran);
  }
}

}  // namespace named_thread_tsan_test
}  // namespace
}  // namespace platform
