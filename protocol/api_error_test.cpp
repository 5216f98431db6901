/*
 * Pins down what a server error becomes on its way to the user and to callers. The reason, family
 * and blocked_by texts are filtered as their setters store them, while the message and the URL are
 * kept as received and cleaned when read through user_message or checked_optional_web_url. Reading
 * from a JSON value fills the error itself and leaves its origin empty, so the origin tests build
 * theirs through the setters. The larger tests walk a table of labelled cases, and the label is
 * printed with a failure.
 */
#include "protocol/api_error.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/record_test_support.h"

namespace protocol {
namespace {
namespace api_error_test {

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Sets the code and the message and leaves the other members at their defaults, so each test
// starts from an error without an origin.
ApiError with_message(std::string message) {
  ApiError error;
  error.code = ErrorCode::Internal;
  error.message = std::move(message);
  return error;
}

// The order of the steps decides the results. White space runs collapse to one blank and the ends
// are trimmed first; then an empty text, a text beginning with "<" and a bare status such as "HTTP
// 503" are refused as nullopt; the length limit applies to what is left. That is why "  HTTP   503
// " is refused like "HTTP 503". The status form is matched exactly: upper-case HTTP, a blank, then
// digits up to the end, so one more word or letter makes it an ordinary message.
TEST(ApiErrorUserMessage, CleansOrRefusesTheServerMessage) {
  struct Case {
    std::string label;
    std::string message;
    std::optional<std::string> expected;
  };
  // The mark comes on top of the 300 characters kept, so a cut message has 301 characters. It
  // appears only after a cut: a message of exactly 300 stays bare.
  const std::string ellipsis = "\u2026";
  // The case counted after collapsing has 150 times "a " and three more blanks, 303 characters as
  // received. Collapsed and trimmed it is 299, so it passes whole and without the mark; a limit
  // applied to the raw text would have cut it.
  const std::vector<Case> cases = {
      {"ordinary message", "spazio esaurito", "spazio esaurito"},
      {"empty", "", std::nullopt},
      {"only blanks and line breaks", "  \n \r\n\t ", std::nullopt},
      {"runs collapse, ends trimmed", "  a\nb  ", "a b"},
      {"every white space run is one blank", "a \t\r\n b\u00a0\u2003c", "a b c"},
      {"non-ASCII white space alone", "\u3000\u2028", std::nullopt},
      {"status placeholder", "HTTP 503", std::nullopt},
      {"status placeholder with one digit", "HTTP 5", std::nullopt},
      {"placeholder after collapsing", "  HTTP   503 ", std::nullopt},
      {"placeholder followed by words", "HTTP 503 servizio non disponibile",
       "HTTP 503 servizio non disponibile"},
      {"HTTP alone", "HTTP", "HTTP"},
      {"HTTP and a blank only", "HTTP ", "HTTP"},
      {"HTTP and a non-digit", "HTTP x1", "HTTP x1"},
      {"lower-case http", "http 503", "http 503"},
      {"digits then letter", "HTTP 50a", "HTTP 50a"},
      {"HTML page", "<html><body>Bad gateway</body></html>", std::nullopt},
      {"HTML after blanks", " \n<!DOCTYPE html>", std::nullopt},
      {"angle bracket later is kept", "a <b>", "a <b>"},
      {"exactly 300 characters", std::string(300, 'x'), std::string(300, 'x')},
      {"301 characters", std::string(301, 'x'), std::string(300, 'x') + ellipsis},
      {"300 accented letters (600 bytes)", repeated("\u00e8", 300), repeated("\u00e8", 300)},
      {"301 accented letters", repeated("\u00e8", 301), repeated("\u00e8", 300) + ellipsis},
      {"long after collapsing is counted collapsed", repeated("a ", 150) + "   ",
       repeated("a ", 149) + "a"},
      {"four-byte characters count once", repeated("\U0001F600", 301),
       repeated("\U0001F600", 300) + ellipsis},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(with_message(c.message).user_message(), c.expected) << c.label;
  }
}

TEST(ApiErrorUserMessage, StrayBytesNeitherStopNorSplitTheText) {
  // A byte that is not UTF-8 counts as one character that is not white space.
  EXPECT_EQ(with_message("a\xff  b").user_message(), "a\xff b");
  // Each stray byte counts as one character, so 301 of them exceed the limit by one: 300 bytes
  // stay and the mark follows. The bytes themselves are passed on unchanged, not replaced.
  EXPECT_EQ(with_message(std::string(301, '\xff')).user_message(),
            std::string(300, '\xff') + "\u2026");
}

// The steps build on one another: the same error is filled, overwritten and partly cleared, so a
// setter that rebuilt the origin instead of changing its own member would lose values checked
// further down.
TEST(ApiErrorOrigin, EachSetterCreatesTheOriginAndReplacesOnlyItsMember) {
  ApiError error = with_message("m");
  ASSERT_FALSE(error.origin.has_value());
  error.set_origin_http_status(503);
  ASSERT_TRUE(error.origin.has_value());
  // Comparing the whole origin also proves that the members not yet set are still empty.
  EXPECT_EQ(*error.origin, (ErrorOrigin{.http_status = 503}));

  // The URL is stored with its blanks and without a check. Code that wants to open it has to go
  // through checked_optional_web_url, which judges it.
  error.set_origin_url("  not checked here ");
  error.set_origin_raw_code("New_Code");
  error.set_origin_reason("ransomware");
  error.set_origin_family("Lockbit");
  error.set_origin_blocked_by("policy");
  EXPECT_EQ(*error.origin, (ErrorOrigin{.url = "  not checked here ",
                                        .http_status = 503,
                                        .raw_code = "New_Code",
                                        .reason = "ransomware",
                                        .family = "Lockbit",
                                        .blocked_by = "policy"}));

  // Passing nullopt clears that one member; the origin stays, and so do the values set earlier,
  // such as the reason.
  error.set_origin_url(std::nullopt);
  error.set_origin_raw_code(std::nullopt);
  error.set_origin_http_status(404);
  EXPECT_EQ(error.origin->url, std::nullopt);
  EXPECT_EQ(error.origin->raw_code, std::nullopt);
  EXPECT_EQ(error.origin->http_status, 404);
  EXPECT_EQ(error.origin->reason, "ransomware");

  // Every setter creates the origin on an error that has none.
  using Setter = void (*)(ApiError&);
  // Lambdas without captures convert to plain function pointers, so one table can hold them. The
  // status setter is not listed because the start of this test already covers it on a bare error.
  const std::vector<Setter> setters = {
      [](ApiError& e) { e.set_origin_url(std::nullopt); },
      [](ApiError& e) { e.set_origin_raw_code(std::nullopt); },
      [](ApiError& e) { e.set_origin_reason(std::nullopt); },
      [](ApiError& e) { e.set_origin_family(std::nullopt); },
      [](ApiError& e) { e.set_origin_blocked_by(std::nullopt); },
  };
  // A fresh error for each setter keeps one from relying on the origin an earlier one created.
  // Since nullopt is passed, the result must be an origin that exists with no member set; an error
  // still without an origin would not compare equal to ErrorOrigin{}.
  for (std::size_t i = 0; i < setters.size(); ++i) {
    ApiError fresh = with_message("m");
    setters[i](fresh);
    EXPECT_EQ(fresh.origin, ErrorOrigin{}) << "setter " << i;
  }
}

// Both setters keep the characters from "!" to "~", which leaves out the blank, and differ only in
// their limit: 64 characters for the reason, 100 for blocked_by. Filtering comes before the limit,
// so 70 blanks followed by 70 letters give 64 and 70 letters; cutting first would have spent the
// limit on blanks. An input with nothing left is stored as nullopt, not as an empty string.
TEST(ApiErrorOrigin, ReasonAndBlockedByKeepVisibleAsciiUpToTheirLimits) {
  struct Case {
    std::string label;
    std::optional<std::string> input;
    std::optional<std::string> reason;
    std::optional<std::string> blocked_by;
  };
  const std::vector<Case> cases = {
      {"blank and control character dropped", "ransom ware\x01x", "ransomwarex", "ransomwarex"},
      {"only blanks", "   ", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
      {"none", std::nullopt, std::nullopt, std::nullopt},
      {"accented letters dropped", "caff\u00e8 d\u00e9j\u00e0", "caffdj", "caffdj"},
      {"only non-ASCII", "\u00e8\u00e9", std::nullopt, std::nullopt},
      {"tilde and bang are the edges", "!~\x7f\x20", "!~", "!~"},
      {"80 letters", std::string(80, 'r'), std::string(64, 'r'), std::string(80, 'r')},
      {"120 letters", std::string(120, 'b'), std::string(64, 'b'), std::string(100, 'b')},
      {"limit counts kept characters", std::string(70, ' ') + std::string(70, 'k'),
       std::string(64, 'k'), std::string(70, 'k')},
  };
  for (const Case& c : cases) {
    // One error takes the same input through both setters, so each row also shows the two limits
    // side by side: 80 letters become 64 in the reason and stay 80 in blocked_by.
    ApiError error = with_message("m");
    error.set_origin_reason(c.input);
    error.set_origin_blocked_by(c.input);
    EXPECT_EQ(error.origin->reason, c.reason) << c.label;
    EXPECT_EQ(error.origin->blocked_by, c.blocked_by) << c.label;
  }
}

// A family name is meant to be shown, so accented letters and inner blanks stay, unlike in the
// reason. Quotation marks, guillemets, angle brackets and control characters, U+0080 to U+009F
// included, are dropped one by one: "<b>" leaves its "b" behind.
TEST(ApiErrorOrigin, FamilyDropsMarkupAndControlsKeepsFortyCharactersAndTrims) {
  struct Case {
    std::string label;
    std::optional<std::string> input;
    std::optional<std::string> expected;
  };
  // The steps run in the order drop, cut to 40 characters, trim. With 39 letters, two blanks and
  // an "x", the cut keeps the letters and one blank, and the trim then removes that blank, giving
  // 39. Trimming before the cut would leave the blank at the end. Dropping first is why ten
  // guillemets ahead of 40 letters cost none of them.
  const std::vector<Case> cases = {
      {"plain", "LockBit 3.0", "LockBit 3.0"},
      {"blanks and guillemets around", "  \u00abLockBit\u00bb  ", "LockBit"},
      {"quotes and angle brackets", "\"<b>Conti</b>\"", "bConti/b"},
      {"controls, C1 included", "A\x01\x7f\u0085\u009fB", "AB"},
      {"accented letters are kept", "Cript\u00f2", "Cript\u00f2"},
      {"50 letters", std::string(50, 'f'), std::string(40, 'f')},
      {"40 counted in characters", repeated("\u00e8", 45), repeated("\u00e8", 40)},
      {"cut before trimming", std::string(39, 'f') + "  x", std::string(39, 'f')},
      {"dropped characters do not count", repeated("\u00ab", 10) + std::string(40, 'f'),
       std::string(40, 'f')},
      {"only blanks", "   ", std::nullopt},
      {"only dropped characters", "\u00ab\u00bb<>\"", std::nullopt},
      {"none", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    ApiError error = with_message("m");
    error.set_origin_family(c.input);
    EXPECT_EQ(error.origin->family, c.expected) << c.label;
  }
}

// The name is the enumerator's spelling, not the "rate_limited" form read from JSON. An empty
// message still leaves the colon and the blank, so the result has the same shape for each error.
TEST(ApiErrorText, IsTheDisplayNameAColonAndTheMessage) {
  ApiError error;
  error.code = ErrorCode::RateLimited;
  error.message = "troppe richieste";
  EXPECT_EQ(error.text(), "RateLimited: troppe richieste");
  error.code = ErrorCode::TwoFactorReauthRequired;
  error.message = "";
  EXPECT_EQ(error.text(), "TwoFactorReauthRequired: ");
}

// The limit counts kept characters, and the blank in "Not_A Code!" is dropped rather than ending
// the text. Unlike the origin setters, this function answers an empty result with an empty string,
// not with nullopt.
TEST(VisibleAscii, KeepsThePrintableAsciiCharactersUpToTheLimit) {
  EXPECT_EQ(visible_ascii("Not_A Code!", 64), "Not_ACode!");
  EXPECT_EQ(visible_ascii("abcdef", 3), "abc");
  EXPECT_EQ(visible_ascii("abc", 0), "");
  EXPECT_EQ(visible_ascii("\u00e8\t\n", 64), "");
}

// One error goes through the states in turn, each setter call replacing the URL before it. Missing
// and refused addresses both give nullopt, so a caller cannot tell them apart. An accepted address
// comes back without its surrounding blanks, must be https, and may not carry a user name before
// the host.
TEST(CheckedOptionalWebUrl, ChecksTheOriginUrl) {
  ApiError error = with_message("m");
  EXPECT_EQ(checked_optional_web_url(error), std::nullopt) << "no origin";
  error.set_origin_http_status(451);
  EXPECT_EQ(checked_optional_web_url(error), std::nullopt) << "origin without url";
  error.set_origin_url("  https://legal.example/accept?x=1 ");
  EXPECT_EQ(checked_optional_web_url(error), "https://legal.example/accept?x=1");
  error.set_origin_url("http://legal.example/accept");
  EXPECT_EQ(checked_optional_web_url(error), std::nullopt) << "plain http";
  error.set_origin_url("https://user@legal.example/");
  EXPECT_EQ(checked_optional_web_url(error), std::nullopt) << "user information";
}

using test_support::outcome;
using test_support::parsed;

// An error can arrive as an object or as an array of its members in a fixed order: code, message,
// retry_after_s, current, current_offset, min_version, moved. The last two may be left off an
// array, so five elements are enough. Code texts match exactly, and one that matches none reads as
// Unknown instead of failing, so a newer server code does not lose the message.
TEST(ApiErrorFromValue, ReadsTheErrorObjectWithOriginNone) {
  // The same text is placed in the body and read again for the expected value, so both sides hold
  // the same entry.
  const std::string entry =
      R"({"id":"n1","name":"a","path":"/a","kind":"file","size":1,"revision":"r2",)"
      R"("status":"available","downloadable":true,"modified_at":"t"})";
  struct Case {
    std::string label;
    std::string body;
    ApiError expected;
  };
  // The row with every member also carries "url" and "reason" at the top level. They are ignored
  // rather than copied into the origin. A zero retry_after_s stays a present 0, distinct from
  // null, which reads as absent.
  const std::vector<Case> cases = {
      {"rate limit", R"({"code":"rate_limited","message":"piano","retry_after_s":30})",
       ApiError{.code = ErrorCode::RateLimited, .message = "piano", .retry_after_s = 30}},
      {"unknown code text", R"({"code":"brand_new","message":""})",
       ApiError{.code = ErrorCode::Unknown, .message = ""}},
      {"code in capitals", R"({"code":"Rate_Limited","message":"m"})",
       ApiError{.code = ErrorCode::Unknown, .message = "m"}},
      {"code with a leading blank", R"({"code":" rate_limited","message":"m"})",
       ApiError{.code = ErrorCode::Unknown, .message = "m"}},
      {"code written unknown", R"({"code":"unknown","message":"m"})",
       ApiError{.code = ErrorCode::Unknown, .message = "m"}},
      {"code as a one-member object", R"({"code":{"not_found":null},"message":"m"})",
       ApiError{.code = ErrorCode::NotFound, .message = "m"}},
      {"message kept unchanged", R"({"code":"internal","message":"  <b>x</b>\n"})",
       ApiError{.code = ErrorCode::Internal, .message = "  <b>x</b>\n"}},
      {"nulls are absent",
       R"({"code":"conflict","message":"m","retry_after_s":null,"current":null,)"
       R"("current_offset":null,"min_version":null,"moved":null})",
       ApiError{.code = ErrorCode::Conflict, .message = "m"}},
      {"every member",
       R"({"code":"archive_moved","message":"m","retry_after_s":0,"current":)" + entry +
           R"(,"current_offset":4096,"min_version":"2.0.0","moved":{"new_base_url":"x",)"
           R"("scope":"s","kind":"k","reason":"r"},"url":"https://a.example/","reason":"x"})",
       ApiError{
           .code = ErrorCode::ArchiveMoved,
           .message = "m",
           .retry_after_s = 0,
           .current = Entry::from_value(parsed(entry)).value(),
           .current_offset = 4096,
           .min_version = "2.0.0",
           .moved = ArchiveMoved{.new_base_url = "x", .scope = "s", .kind = "k", .reason = "r"}}},
      {"moved with only its address",
       R"({"code":"archive_moved","message":"m",)"
       R"("moved":{"new_base_url":" not checked "}})",
       ApiError{.code = ErrorCode::ArchiveMoved,
                .message = "m",
                .moved = ArchiveMoved{.new_base_url = " not checked "}}},
      {"moved as an array of one text",
       R"({"code":"archive_moved","message":"m","moved":["https://b.example"]})",
       ApiError{.code = ErrorCode::ArchiveMoved,
                .message = "m",
                .moved = ArchiveMoved{.new_base_url = "https://b.example"}}},
      {"moved as an array of four",
       R"({"code":"archive_moved","message":"m",)"
       R"("moved":["u",null,"k",null]})",
       ApiError{.code = ErrorCode::ArchiveMoved,
                .message = "m",
                .moved = ArchiveMoved{.new_base_url = "u", .kind = "k"}}},
      {"array of five", R"(["not_found","m",null,null,null])",
       ApiError{.code = ErrorCode::NotFound, .message = "m"}},
      {"array of seven", R"(["not_found","m",5,null,7,"1.0",["u"]])",
       ApiError{.code = ErrorCode::NotFound,
                .message = "m",
                .retry_after_s = 5,
                .current_offset = 7,
                .min_version = "1.0",
                .moved = ArchiveMoved{.new_base_url = "u"}}},
      {"a key repeated in the text: the last one",
       R"({"code":"conflict","code":"internal",)"
       R"("message":"m"})",
       ApiError{.code = ErrorCode::Internal, .message = "m"}},
  };
  for (const Case& c : cases) {
    const auto error = ApiError::from_value(parsed(c.body));
    // Stops the test before the dereference below and prints the reading error, which says more
    // than a failed comparison.
    ASSERT_TRUE(error.has_value()) << c.label << ": " << outcome(error);
    EXPECT_EQ(*error, c.expected) << c.label;
    EXPECT_FALSE(error->origin.has_value()) << c.label;
  }
}

// The first fault found is the answer, and its text is compared whole, so rewording a reader's
// message breaks these rows. An empty object reports the code, though the message is missing too.
// Null is a fault for code and message, while the optional members accept it as absent.
TEST(ApiErrorFromValue, FailsOnTheFaultsOfItsMembers) {
  struct Case {
    std::string label;
    std::string body;
    std::string message;
  };
  // Arrays have a lower and an upper bound with different texts. For the error, two or four
  // elements are too few and eight too many; for moved, none is too few and five too many. The
  // short form names the full count, 7 or 4, even though fewer would be accepted.
  const std::vector<Case> cases = {
      {"only a message", R"({"message":"m"})", "missing field `code`"},
      {"only a code", R"({"code":"internal"})", "missing field `message`"},
      {"empty object", "{}", "missing field `code`"},
      {"code null", R"({"code":null,"message":"m"})", "invalid type: null, expected string or map"},
      {"code a number", R"({"code":3,"message":"m"})",
       "invalid type: integer `3`, expected string or map"},
      {"code as an object with a value", R"({"code":{"not_found":1},"message":"m"})",
       "invalid type: integer `1`, expected unit"},
      {"code as an empty object", R"({"code":{},"message":"m"})",
       "invalid value: map, expected map with a single key"},
      {"message null", R"({"code":"internal","message":null})",
       "invalid type: null, expected a string"},
      {"retry minus one", R"({"code":"internal","message":"m","retry_after_s":-1})",
       "invalid value: integer `-1`, expected u64"},
      {"retry with a fraction", R"({"code":"internal","message":"m","retry_after_s":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {"offset a text", R"({"code":"internal","message":"m","current_offset":"1"})",
       "invalid type: string \"1\", expected u64"},
      {"min_version a number", R"({"code":"internal","message":"m","min_version":2})",
       "invalid type: integer `2`, expected a string"},
      {"current a text", R"({"code":"conflict","message":"m","current":"n1"})",
       "invalid type: string \"n1\", expected struct Entry"},
      {"current an entry that does not read",
       R"({"code":"conflict","message":"m",)"
       R"("current":{"id":"n1"}})",
       "missing field `name`"},
      {"moved an empty object", R"({"code":"archive_moved","message":"m","moved":{}})",
       "missing field `new_base_url`"},
      {"moved a text", R"({"code":"archive_moved","message":"m","moved":"https://b"})",
       "invalid type: string \"https://b\", expected struct ArchiveMoved"},
      {"moved an empty array", R"({"code":"archive_moved","message":"m","moved":[]})",
       "invalid length 0, expected struct ArchiveMoved with 4 elements"},
      {"moved an array of five",
       R"({"code":"archive_moved","message":"m",)"
       R"("moved":["u",null,null,null,null]})",
       "invalid length 5, expected fewer elements in array"},
      {"moved scope a number",
       R"({"code":"archive_moved","message":"m",)"
       R"("moved":{"new_base_url":"u","scope":1}})",
       "invalid type: integer `1`, expected a string"},
      {"array of the code and the message", R"(["not_found","m"])",
       "invalid length 2, expected struct ApiError with 7 elements"},
      {"array of four", R"(["not_found","m",null,null])",
       "invalid length 4, expected struct ApiError with 7 elements"},
      {"array of eight", R"(["not_found","m",null,null,null,null,null,null])",
       "invalid length 8, expected fewer elements in array"},
      {"a text", R"("internal")", "invalid type: string \"internal\", expected struct ApiError"},
      {"null", "null", "invalid type: null, expected struct ApiError"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(ApiError::from_value(parsed(c.body))), c.message) << c.label;
  }
  // Read on its own, outside an ApiError, the type reports a wrong kind of value in the same form.
  EXPECT_EQ(outcome(ArchiveMoved::from_value(parsed("true"))),
            "invalid type: boolean `true`, expected struct ArchiveMoved");
}

}  // namespace api_error_test
}  // namespace
}  // namespace protocol
