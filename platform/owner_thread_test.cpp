/*
 * Checks that ownership begins with the constructing thread, follows whichever thread calls
 * `take`, and that a call breaking the rule ends the process with the caller's text and place.
 * Each helper thread is joined as soon as it is made, so the object is not used by two threads at
 * once.
 */
#include "platform/owner_thread.h"

#include <thread>

#include <gtest/gtest.h>

namespace {
namespace owner_thread_test {

bool owned_elsewhere(const platform::OwnerThread& owner) {
  bool owned = true;
  std::thread([&] { owned = owner.is_owner(); }).join();
  return owned;
}

TEST(OwnerThread, TheMakingThreadOwnsUntilAnotherTakesIt) {
  platform::OwnerThread owner;
  EXPECT_TRUE(owner.is_owner());
  EXPECT_FALSE(owned_elsewhere(owner));
  owner.check("passes on the owner");

  std::thread([&] {
    owner.take();
    EXPECT_TRUE(owner.is_owner());
  }).join();
  EXPECT_FALSE(owner.is_owner());
  owner.take();
  EXPECT_TRUE(owner.is_owner());
}

TEST(OwnerThreadDeathTest, ACallOffTheOwnerStopsNamingTheCaller) {
  // Helper threads run in this test, so the child process starts afresh instead of continuing from
  // a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  platform::OwnerThread owner;
  std::thread([&] { owner.take(); }).join();
  EXPECT_DEATH(owner.check("widget called off its thread"),
               "widget called off its thread \\(.*owner_thread_test\\.cpp:[0-9]+\\)");
#ifndef NDEBUG
  EXPECT_DEATH(owner.debug_check("widget called off its thread"), "widget called off its thread");
#else
  owner.debug_check("compiled to nothing where NDEBUG is set");
#endif
}

TEST(OwnerThreadDeathTest, AHandoverOnceOnlyStopsTheSecondTime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  platform::OwnerThread owner;
  // The first handover succeeds from a thread that did not make the object: construction does not
  // count as one.
  std::thread([&] { owner.take_once("widget handed over once only"); }).join();
  EXPECT_FALSE(owner.is_owner());
  EXPECT_DEATH(owner.take_once("widget handed over once only"),
               "widget handed over once only \\(.*owner_thread_test\\.cpp:[0-9]+\\)");
}

}  // namespace owner_thread_test
}  // namespace
