// Matchers for std::expected results, so that a failed check prints the error it got instead
// of "false":
//   EXPECT_THAT(read(path), IsOk());
//   EXPECT_THAT(read(path), IsOkAndHolds(Eq(marker)));
//   EXPECT_THAT(write(path), IsErrorThat(Field(&FsError::kind, FsErrorKind::NotFound)));
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <type_traits>

#include <gmock/gmock.h>

#include "platform/fs/fs_error.h"

namespace platform {
// File-system errors print as their diagnostic form.
inline void PrintTo(const FsError& error, std::ostream* out) {
  std::string text;
  render_to(text, error);
  *out << text;
}
}  // namespace platform

namespace testing_support {

template <typename E>
void describe_error(const E& error, ::testing::MatchResultListener* listener) {
  *listener << "which holds the error " << ::testing::PrintToString(error);
}

MATCHER(IsOk, "holds a value") {
  if (arg.has_value()) {
    return true;
  }
  describe_error(arg.error(), result_listener);
  return false;
}

MATCHER_P(
    IsOkAndHolds, matcher,
    "holds a value that " +
        ::testing::DescribeMatcher<typename std::remove_cvref_t<arg_type>::value_type>(matcher)) {
  if (!arg.has_value()) {
    describe_error(arg.error(), result_listener);
    return false;
  }
  return ::testing::ExplainMatchResult(matcher, *arg, result_listener);
}

MATCHER_P(
    IsErrorThat, matcher,
    "holds an error that " +
        ::testing::DescribeMatcher<typename std::remove_cvref_t<arg_type>::error_type>(matcher)) {
  if (arg.has_value()) {
    *result_listener << "which holds a value";
    return false;
  }
  return ::testing::ExplainMatchResult(matcher, arg.error(), result_listener);
}

}  // namespace testing_support
