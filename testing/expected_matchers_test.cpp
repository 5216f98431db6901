/*
 * Checks the expected matchers from both sides: which results they accept, and the explanation
 * they give when they refuse one.
 */
#include "testing/expected_matchers.h"

#include <expected>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace testing_support {
namespace {
namespace expected_matchers_test {

using ::testing::Eq;
using ::testing::Not;

using Result = std::expected<int, platform::FsError>;

// Runs the matcher outside EXPECT_THAT, so the explanation of a refusal can be compared as a
// string without failing the test.
std::string explain(const ::testing::Matcher<const Result&>& matcher, const Result& value) {
  ::testing::StringMatchResultListener listener;
  matcher.MatchAndExplain(value, &listener);
  return listener.str();
}

TEST(ExpectedMatchers, MatchValuesAndErrors) {
  const Result value = 7;
  const Result error =
      std::unexpected(platform::FsError{"non trovato: /a", platform::FsErrorKind::NotFound});
  EXPECT_THAT(value, IsOk());
  EXPECT_THAT(error, Not(IsOk()));
  EXPECT_THAT(value, IsOkAndHolds(Eq(7)));
  EXPECT_THAT(value, Not(IsOkAndHolds(Eq(8))));
  // The error is refused before the inner matcher runs, so Eq(7) never reads a value that is not
  // there.
  EXPECT_THAT(error, Not(IsOkAndHolds(Eq(7))));
  EXPECT_THAT(error, IsErrorThat(::testing::Field(&platform::FsError::kind,
                                                  platform::FsErrorKind::NotFound)));
  // The wildcard accepts any error, so the refusal can only come from the result holding a value.
  EXPECT_THAT(value, Not(IsErrorThat(::testing::_)));
}

TEST(ExpectedMatchers, AFailurePrintsTheErrorItGot) {
  const Result error =
      std::unexpected(platform::FsError{"non trovato: /a", platform::FsErrorKind::NotFound});
  // The part after "error" comes from PrintTo for FsError, so a change to that rendering breaks
  // these strings too.
  EXPECT_EQ(explain(IsOk(), error), "which holds the error NotFound: non trovato: /a");
  EXPECT_EQ(explain(IsOkAndHolds(Eq(1)), error), "which holds the error NotFound: non trovato: /a");
  EXPECT_EQ(explain(IsErrorThat(::testing::_), Result(3)), "which holds a value");
}

}  // namespace expected_matchers_test
}  // namespace
}  // namespace testing_support
