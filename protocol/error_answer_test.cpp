// The error an answer's body and status describe.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/api_error.h"
#include "protocol/error_code.h"

namespace protocol {
namespace {
namespace error_answer_test {

using nlohmann::json;

// json::parse throws on malformed text, so each body passed here has to be valid JSON, even those
// that describe no error.
std::optional<ApiError> from_body(std::string_view text) {
  return ApiError::from_error_body(json::parse(text));
}

TEST(ErrorBody, TheErrorObjectIsTheErrorMemberOrTheBodyWithACode) {
  const auto nested = from_body(R"({"error": {"code": "quota_exceeded", "message": "pieno"}})");
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(nested->code, ErrorCode::QuotaExceeded);
  EXPECT_EQ(nested->message, "pieno");

  // With no "error" member the body itself serves as the error object, because it has a "code".
  const auto top = from_body(R"({"code": "rate_limited", "message": "piano", "retry_after_s": 7})");
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->code, ErrorCode::RateLimited);
  EXPECT_EQ(top->retry_after_s, 7u);

  // No error object: the header or the status decides.
  for (const char* body :
       {R"({"error": "testo"})", R"({"message": "x"})", R"([1, 2])", R"("x")", R"(null)"}) {
    // An "error" that is a text does not count as an error object, and a body with a message but
    // no "code" does not either.
    EXPECT_FALSE(from_body(body).has_value()) << body;
  }
}

TEST(ErrorBody, MissingMessageAndExpectedOffsetAreFilledIn) {
  const auto error =
      from_body(R"({"error": {"code": "offset_mismatch", "expected_offset": 1024}})");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, ErrorCode::OffsetMismatch);
  EXPECT_EQ(error->message, "");
  // The body has only "expected_offset", and its 1024 ends up in current_offset.
  EXPECT_EQ(error->current_offset, 1024u);

  const auto both = from_body(
      R"({"error": {"code": "offset_mismatch", "current_offset": 5, "expected_offset": 9}})");
  ASSERT_TRUE(both.has_value());
  // When both offsets are sent, "current_offset" wins: 5 is kept and 9 is ignored.
  EXPECT_EQ(both->current_offset, 5u);
}

TEST(ErrorBody, ACurrentThatIsNoObjectIsDropped) {
  // Unlike the partial object in the next test, a "current" of another kind is set aside on its
  // own and the rest of the error is still decoded.
  const auto error =
      from_body(R"({"error": {"code": "conflict", "message": "m", "current": "x"}})");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, ErrorCode::Conflict);
  EXPECT_EQ(error->message, "m");
  EXPECT_FALSE(error->current.has_value());
}

TEST(ErrorBody, AMemberOfTheWrongTypeLeavesCodeAndMessage) {
  // A partial "current" object fails the whole decoding: only code and message remain.
  const auto partial = from_body(
      R"({"error": {"code": "conflict", "message": "m", "current": {"id": "n1"},
          "retry_after_s": 3}})");
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->code, ErrorCode::Conflict);
  EXPECT_EQ(partial->message, "m");
  EXPECT_FALSE(partial->current.has_value());
  // The 3 sent here was well formed, yet it is lost with the rest, which shows that decoding falls
  // back as a whole and not member by member.
  EXPECT_FALSE(partial->retry_after_s.has_value());

  // Three things are tried at once: a code given as a one-member object still names its code, a
  // message that is a number becomes the empty text, and the bad retry time forces the fallback.
  const auto bad_retry = from_body(
      R"({"error": {"code": {"read_only": null}, "message": 5, "retry_after_s": "x",
          "current_offset": 77}})");
  ASSERT_TRUE(bad_retry.has_value());
  EXPECT_EQ(bad_retry->code, ErrorCode::ReadOnly);
  EXPECT_EQ(bad_retry->message, "");
  // The offset is still taken from the copy.
  EXPECT_EQ(bad_retry->current_offset, 77u);
}

TEST(ErrorBody, UnknownCodesKeepTheirVisibleText) {
  const auto unknown = from_body(R"({"error": {"code": "nuovo codice\u0007!", "message": "m"}})");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->code, ErrorCode::Unknown);
  ASSERT_TRUE(unknown->origin.has_value());
  // The blank and the control character U+0007 are removed and the other characters stay, so the
  // kept text is shorter than the one sent.
  EXPECT_EQ(unknown->origin->raw_code, "nuovocodice!");

  const auto long_code = from_body(R"({"code": ")" + std::string(80, 'z') + R"("})");
  ASSERT_TRUE(long_code.has_value());
  // The kept text is cut at 64 characters: 80 are sent and the last 16 are dropped.
  EXPECT_EQ(long_code->origin->raw_code, std::string(64, 'z'));

  const auto number = from_body(R"({"error": {"code": 42, "message": "m"}})");
  ASSERT_TRUE(number.has_value());
  EXPECT_EQ(number->code, ErrorCode::Unknown);
  ASSERT_TRUE(number->origin.has_value());
  // A code that is not a text leaves nothing to quote, but the origin itself is still present.
  EXPECT_FALSE(number->origin->raw_code.has_value());
}

TEST(ErrorBody, OriginTextsAreTaken) {
  const auto error = from_body(
      R"({"error": {"code": "legal_acceptance_required", "message": "m",
          "url": "https://archive.test/legal", "reason": "terms v2", "family": 5,
          "blocked_by": "admin"}})");
  ASSERT_TRUE(error.has_value());
  ASSERT_TRUE(error->origin.has_value());
  EXPECT_EQ(error->origin->url, "https://archive.test/legal");
  EXPECT_TRUE(error->origin->reason.has_value());
  // The number 5 is not a text, so only this member is left out; the texts beside it are still
  // taken.
  EXPECT_FALSE(error->origin->family.has_value());
  EXPECT_EQ(error->origin->blocked_by, "admin");
}

TEST(ErrorStatus, EveryRowOfTheStatusTable) {
  struct Case {
    std::uint16_t status;
    std::optional<ErrorCode> code;
  };
  // The 5xx rows check both the statuses with a code of their own and the general rule around
  // them: 500, 501 and 599 fall to Internal, while 600 lies just past the range and gives none.
  // 412 shares its code with 409.
  const Case cases[] = {
      {400, ErrorCode::InvalidRequest},
      {401, ErrorCode::Unauthenticated},
      {403, ErrorCode::Forbidden},
      {404, ErrorCode::NotFound},
      {409, ErrorCode::Conflict},
      {412, ErrorCode::Conflict},
      {410, ErrorCode::CursorExpired},
      {413, ErrorCode::PayloadTooLarge},
      {422, ErrorCode::InvalidRequest},
      {423, ErrorCode::ReadOnly},
      {426, ErrorCode::ClientTooOld},
      {429, ErrorCode::RateLimited},
      {502, ErrorCode::Maintenance},
      {503, ErrorCode::Maintenance},
      {504, ErrorCode::Maintenance},
      {507, ErrorCode::QuotaExceeded},
      {500, ErrorCode::Internal},
      {501, ErrorCode::Internal},
      {599, ErrorCode::Internal},
      {402, std::nullopt},
      {405, std::nullopt},
      {418, std::nullopt},
      {302, std::nullopt},
      {600, std::nullopt},
      {200, std::nullopt},
  };
  for (const Case& c : cases) {
    // The null body is allowed and means that nothing is known of the content, so 422 gives its
    // general code, InvalidRequest.
    EXPECT_EQ(ErrorCode::from_http_status(c.status, nullptr), c.code) << c.status;
  }
}

TEST(ErrorStatus, A422NamesTheNameOnlyThroughItsErrorsObject) {
  struct Case {
    const char* body;
    ErrorCode code;
  };
  // The name has to be a key of the "errors" object. An array that holds the text "name", or a
  // "name" at the top of the body, does not count. What the key holds is not looked at: a list and
  // a text both give InvalidName.
  const Case cases[] = {
      {R"({"errors": {"name": ["bad"]}})", ErrorCode::InvalidName},
      {R"({"errors": {"new_name": "bad"}})", ErrorCode::InvalidName},
      {R"({"errors": {"size": "bad"}})", ErrorCode::InvalidRequest},
      {R"({"errors": ["name"]})", ErrorCode::InvalidRequest},
      {R"({"name": "x"})", ErrorCode::InvalidRequest},
      {R"(["errors"])", ErrorCode::InvalidRequest},
  };
  for (const Case& c : cases) {
    const json body = json::parse(c.body);
    EXPECT_EQ(ErrorCode::from_http_status(422, &body), c.code) << c.body;
  }
}

}  // namespace error_answer_test
}  // namespace
}  // namespace protocol
