// Matchers for std::expected results, so that a failed check prints the error it got instead
// of "false":
//   EXPECT_THAT(read(path), IsOk());
//   EXPECT_THAT(read(path), IsOkAndHolds(Eq(marker)));
//   EXPECT_THAT(write(path), IsErrorThat(Field(&FsError::kind, FsErrorKind::NotFound)));
//   EXPECT_THAT(api->upload_offset(id), IsApiError(protocol::ErrorCode::UploadNotFound));
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <type_traits>

#include <gmock/gmock.h>

#include "platform/fs/fs_error.h"
#include "protocol/api_error.h"
#include "protocol/client_error.h"
#include "protocol/error_code.h"

namespace platform {
// File-system errors print as their diagnostic form.
inline void PrintTo(const FsError& error, std::ostream* out) {
  std::string text;
  render_to(text, error);
  *out << text;
}
}  // namespace platform

namespace protocol {
// Server client errors print as their log text.
inline void PrintTo(const ClientError& error, std::ostream* out) { *out << error.text(); }
inline void PrintTo(const ApiError& error, std::ostream* out) { *out << error.text(); }
}  // namespace protocol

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

// A ClientError or ApiError, or a result holding one, that is the server's error with the given
// code.
MATCHER_P(IsApiError, code,
          std::string("is a server error with code ") +
              std::string(protocol::ErrorCode(code).wire_name())) {
  using Arg = std::remove_cvref_t<arg_type>;
  const auto check = [&](const auto& error) {
    using Error = std::remove_cvref_t<decltype(error)>;
    const protocol::ApiError* api = nullptr;
    if constexpr (std::is_same_v<Error, protocol::ApiError>) {
      api = &error;
    } else if (error.kind() == protocol::ClientError::Kind::Api) {
      api = &error.api_error();
    }
    if (api != nullptr && api->code == protocol::ErrorCode(code)) return true;
    *result_listener << "which is " << error.text();
    return false;
  };
  if constexpr (std::is_same_v<Arg, protocol::ClientError> ||
                std::is_same_v<Arg, protocol::ApiError>) {
    return check(arg);
  } else {
    if (arg.has_value()) {
      *result_listener << "which holds a value";
      return false;
    }
    return check(arg.error());
  }
}

}  // namespace testing_support
