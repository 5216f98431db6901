#include "platform/check.h"

#include <gtest/gtest.h>

namespace {
namespace check_test {

TEST(CheckDeathTest, FailedCheckNamesConditionMessageAndPlaceThenAborts) {
  int answer = 41;
  EXPECT_DEATH(CHECK(answer == 42, "the answer is fixed"),
               "CHECK failed: answer == 42: the answer is fixed \\(.*check_test\\.cpp:[0-9]+\\)");
}

TEST(CheckDeathTest, MessageIsOptional) {
  bool ready = false;
  EXPECT_DEATH(CHECK(ready), "CHECK failed: ready \\(.*check_test\\.cpp:[0-9]+\\)");
}

TEST(Check, PassingCheckEvaluatesItsConditionOnceAndContinues) {
  int evaluations = 0;
  CHECK(++evaluations == 1);
  EXPECT_EQ(evaluations, 1);
}

}  // namespace check_test
}  // namespace
