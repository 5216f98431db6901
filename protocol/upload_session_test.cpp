/*
 * Checks which JSON shapes give the same upload session and which exact message each fault gives.
 * Each body is parsed and passed to from_value; outcome then turns the result into "ok" or the
 * failure message for comparison with the table.
 */
#include "protocol/upload_session.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/record_test_support.h"

namespace protocol {
namespace {
namespace upload_session_test {

using test_support::outcome;
using test_support::parsed;

TEST(UploadSessionFromValue, ReadsTheThreeRequiredMembers) {
  const UploadSession opened{
      .upload_id = UploadId("u1"), .offset = 0, .expires_at = Timestamp("2026-01-02T03:04:05Z")};
  struct Case {
    std::string label;
    std::string body;
    std::string outcome;
  };
  // An array is read by position in declaration order: upload_id, offset, expires_at.
  const std::vector<Case> ok = {
      {"object", R"({"upload_id":"u1","offset":0,"expires_at":"2026-01-02T03:04:05Z"})", "ok"},
      {"unknown members skipped",
       R"({"x":{},"expires_at":"2026-01-02T03:04:05Z","offset":0,"upload_id":"u1"})", "ok"},
      {"array of three", R"(["u1",0,"2026-01-02T03:04:05Z"])", "ok"},
  };
  for (const Case& c : ok) {
    const auto session = UploadSession::from_value(parsed(c.body));
    // Must be an ASSERT: the next line dereferences the session, which is only valid when reading
    // succeeded.
    ASSERT_EQ(outcome(session), c.outcome) << c.label;
    EXPECT_EQ(*session, opened) << c.label;
  }
  // The largest 64-bit offset must arrive exactly, which a detour through a signed or
  // floating-point number would break.
  EXPECT_EQ(UploadSession::from_value(parsed(R"(["u",18446744073709551615,"t"])"))->offset,
            18446744073709551615u);

  // With two faults, order decides the message. Wrong types surface in the JSON object's sorted
  // member order, so expires_at is reported before upload_id. Missing members surface in
  // declaration order, so upload_id is named before offset.
  const std::vector<Case> failing = {
      {"offset with a fraction", R"({"upload_id":"u","offset":1.5,"expires_at":"t"})",
       "invalid type: floating point `1.5`, expected u64"},
      {"offset minus one", R"({"upload_id":"u","offset":-1,"expires_at":"t"})",
       "invalid value: integer `-1`, expected u64"},
      {"expires_at null", R"({"upload_id":"u","offset":1,"expires_at":null})",
       "invalid type: null, expected a string"},
      {"no upload_id", R"({"offset":1,"expires_at":"t"})", "missing field `upload_id`"},
      {"no offset and no upload_id", R"({"expires_at":"t"})", "missing field `upload_id`"},
      {"expires_at sorts first among two faults", R"({"upload_id":5,"offset":1,"expires_at":true})",
       "invalid type: boolean `true`, expected a string"},
      {"array of two", R"(["u",1])",
       "invalid length 2, expected struct UploadSession with 3 elements"},
      {"array of four", R"(["u",1,"t",null])",
       "invalid length 4, expected fewer elements in array"},
      {"a text", R"("u")", "invalid type: string \"u\", expected struct UploadSession"},
      {"a number", "1", "invalid type: integer `1`, expected struct UploadSession"},
      {"a boolean", "false", "invalid type: boolean `false`, expected struct UploadSession"},
      {"null", "null", "invalid type: null, expected struct UploadSession"},
  };
  for (const Case& c : failing) {
    EXPECT_EQ(outcome(UploadSession::from_value(parsed(c.body))), c.outcome) << c.label;
  }
}

}  // namespace upload_session_test
}  // namespace
}  // namespace protocol
