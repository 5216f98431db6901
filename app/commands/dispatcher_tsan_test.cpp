/*
 * Starts several rounds of the task-run commands on pool threads, holds them all at one gate, then
 * releases them and checks that each invocation is answered exactly once. The reply callbacks and
 * the test thread share the answer counts under one mutex. The gate opens only after all the jobs
 * are held, which is what shows that they were in flight together.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/dispatcher.h"
#include "testing/app/bridge_app.h"
#include "testing/gate.h"

namespace app::commands {
namespace {
namespace commands_dispatcher_tsan_test {

constexpr auto kWait = std::chrono::seconds(20);

// Many long commands at once, all held in their bodies: each has a thread, none waits behind
// another, and each answers once when let go.
TEST(DispatcherTasks, ManyHeldAtOnceAllAnswer) {
  test_support::BridgeApp world;
  TaskPool pool;
  test_support::Gate gate;
  const Dispatcher dispatcher(
      DispatchOptions{.run_task = [&](TaskPool::Job job) { pool.submit(std::move(job)); },
                      .before_body = [&](std::string_view) { gate.pass(); }});

  std::vector<std::string> names;
  for (const CommandEntry& entry : command_table()) {
    if (entry.runs == Runs::Task) names.emplace_back(entry.name);
  }
  constexpr std::size_t kRounds = 3;
  std::mutex answers_mutex;  // guards answered
  std::condition_variable answer_came;
  // One slot per invocation, not per name: with 5 names there are 15 slots, and slot 7 is the
  // second run of names[2].
  std::vector<std::size_t> answered(names.size() * kRounds, 0);
  for (std::size_t i = 0; i < answered.size(); ++i) {
    shell::Invocation invocation{names[i % names.size()], "{}", "main",
                                 shell::Reply([&, i](shell::AnswerKind, std::string) {
                                   std::lock_guard lock(answers_mutex);
                                   ++answered[i];
                                   answer_came.notify_all();
                                 })};
    ASSERT_TRUE(dispatcher.invoke(world.app, invocation));
  }
  ASSERT_TRUE(gate.wait_for_held(answered.size(), kWait));
  gate.open();
  std::unique_lock lock(answers_mutex);
  ASSERT_TRUE(answer_came.wait_for(lock, kWait, [&] {
    for (std::size_t count : answered) {
      if (count == 0) return false;
    }
    return true;
  }));
  // The lock from the wait is still held, so a late second reply cannot race these reads.
  for (std::size_t count : answered) EXPECT_EQ(count, 1u);
}

}  // namespace commands_dispatcher_tsan_test
}  // namespace
}  // namespace app::commands
