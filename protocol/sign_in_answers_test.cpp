/*
 * Checks how the answers to a sign-in are decoded. Each JSON body is read from memory, from
 * scripted streams and, in most tests, from an already parsed value; the readings must agree on
 * the record or on the failure message. `read_text` compares memory with the streams, while the
 * tables of cases give separate expectations for text and value because only text has a line and
 * column. The columns are exact, so changing a body in a table usually means counting them again.
 * The later tests cover the fallback from a tagged answer to a bare token pair, the nesting limit
 * and keeping token texts out of failures.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/json_text/reader.h"
#include "protocol/json_text/test_sources.h"
#include "protocol/record_test_support.h"
#include "protocol/sign_in.h"

namespace protocol {
namespace {
namespace sign_in_answers_test {

using json_text::test_support::ScriptedStream;
using json_text::test_support::stream_variants;
using test_support::outcome;
using test_support::parsed;

// The bodies below spell out these same values, so a change here has to be repeated in their JSON.
// All five members are set, including the optional refresh lifetime.
const TokenPair kPair{.access_token = "at",
                      .access_expires_in_s = 3600,
                      .refresh_token = "rt",
                      .device_id = "dev",
                      .refresh_expires_in_s = 86400};

// The expected pair when the refresh lifetime is absent, null or left off the end of an array. The
// optional is empty, not zero: a zero would compare unequal.
TokenPair pair_without_refresh_lifetime() {
  TokenPair pair = kPair;
  pair.refresh_expires_in_s.reset();
  return pair;
}

// The order of `methods` counts in the comparison, so bodies expected to give this challenge list
// totp before recovery_code.
const TwoFactorChallenge kChallenge{
    .challenge_id = "ch",
    .methods = {TwoFactorMethod::Totp, TwoFactorMethod::RecoveryCode},
    .expires_in_s = 300};

// Reads `body` from memory and from every kind of stream, requires the same outcome from all of
// them, and gives the one from memory.
template <typename R>
std::expected<R, DecodeError> read_text(const std::string& body) {
  // This result is the reference for the streams. Comparing two std::expected objects covers both
  // outcomes: values are compared when both succeeded, errors when both failed, and a success
  // never equals a failure.
  auto from_memory = R::body_from_text(body);
  for (const auto& variant : stream_variants()) {
    // Reading uses a stream up, so each variant gets a new one over the same body.
    ScriptedStream stream{body, variant.script};
    auto from_stream = R::body_from_reader(stream);
    // A mismatch doesn't end the loop, so one run names every variant that disagrees.
    EXPECT_EQ(from_stream, from_memory) << variant.label << "\n" << body;
  }
  return from_memory;
}

struct Expected {
  std::string text;   // "ok" or the failure's message, with its position
  std::string value;  // the same from the parsed value
};

// In the array form only the last of the five elements may be left out: four elements read as a
// pair without a refresh lifetime, and three fail, although the message still speaks of 5
// elements.
TEST(TokenPairAnswer, ReadsTheSameFromTextStreamAndValueExceptWhereAParsedValueDiffers) {
  struct Case {
    std::string label;
    std::string body;
    Expected expected;
    // Compared with whichever reading succeeds, even if the other fails: the body naming
    // access_token twice fails as text but gives this pair as a value, with the later "at" rather
    // than "old". It stays default where both fail.
    TokenPair pair;  // when both read
  };
  // A bad value is reported one column past its end: in {"access_expires_in_s":1.5} the number
  // fills columns 24 to 26 and the failure says 27. A missing field is reported at the closing
  // brace, such as column 45 of a 45-character body. A repeated name is reported just after its
  // second key, which ends at column 36 in the case below, giving 37. An extra array element is
  // reported where it starts: the sixth one, 2, is at column 25.
  const std::vector<Case> cases = {
      {"all five members",
       R"({"access_token":"at","access_expires_in_s":3600,"refresh_token":"rt",)"
       R"("device_id":"dev","refresh_expires_in_s":86400})",
       {"ok", "ok"},
       kPair},
      {"no refresh lifetime",
       R"({"access_token":"at","access_expires_in_s":3600,"refresh_token":"rt","device_id":"dev"})",
       {"ok", "ok"},
       pair_without_refresh_lifetime()},
      {"refresh lifetime null, members in another order, an extra member",
       R"({"scope":"all","device_id":"dev","refresh_expires_in_s":null,"refresh_token":"rt",)"
       R"("access_expires_in_s":3600,"access_token":"at"})",
       {"ok", "ok"},
       pair_without_refresh_lifetime()},
      {"zero lifetime and empty texts",
       R"({"access_token":"","access_expires_in_s":0,"refresh_token":"","device_id":""})",
       {"ok", "ok"},
       TokenPair{}},
      {"array of four", R"(["at",3600,"rt","dev"])", {"ok", "ok"}, pair_without_refresh_lifetime()},
      {"array of five", R"(["at",3600,"rt","dev",86400])", {"ok", "ok"}, kPair},
      {"array of five with null",
       R"(["at",3600,"rt","dev",null])",
       {"ok", "ok"},
       pair_without_refresh_lifetime()},
      {"lifetime as a text",
       R"({"access_token":"at","access_expires_in_s":"300"})",
       {"invalid type: string, expected u64 at line 1 column 49",
        "invalid type: string, expected u64"},
       {}},
      {"lifetime negative",
       R"({"access_token":"at","access_expires_in_s":-5})",
       {"invalid value: integer, expected u64 at line 1 column 46",
        "invalid value: integer, expected u64"},
       {}},
      {"lifetime with a fraction",
       R"({"access_expires_in_s":1.5})",
       {"invalid type: floating point, expected u64 at line 1 column 27",
        "invalid type: floating point, expected u64"},
       {}},
      {"lifetime with an exponent",
       R"({"access_expires_in_s":3.6e3})",
       {"invalid type: floating point, expected u64 at line 1 column 29",
        "invalid type: floating point, expected u64"},
       {}},
      {"lifetime null",
       R"({"access_expires_in_s":null})",
       {"invalid type: null, expected u64 at line 1 column 28", "invalid type: null, expected u64"},
       {}},
      {"refresh lifetime as a text",
       R"({"refresh_expires_in_s":"1"})",
       {"invalid type: string, expected u64 at line 1 column 28",
        "invalid type: string, expected u64"},
       {}},
      {"refresh and device missing",
       R"({"access_token":"at","access_expires_in_s":1})",
       {"missing field `refresh_token` at line 1 column 45", "missing field `refresh_token`"},
       {}},
      {"array of three",
       R"(["at",3600,"rt"])",
       {"invalid length 3, expected struct TokenPair with 5 elements at line 1 column 16",
        "invalid length 3, expected struct TokenPair with 5 elements"},
       {}},
      {"a text",
       R"("at")",
       {"invalid type: string, expected struct TokenPair at line 1 column 5",
        "invalid type: string, expected struct TokenPair"},
       {}},
      // Where the parsed value differs, and only there.
      {"array of six",
       R"(["at",3600,"rt","dev",1,2])",
       {"trailing characters at line 1 column 25",
        "invalid length 6, expected fewer elements in array"},
       {}},
      {"a member named twice",
       R"({"access_token":"old","access_token":"at","access_expires_in_s":3600,)"
       R"("refresh_token":"rt","device_id":"dev","refresh_expires_in_s":86400})",
       {"duplicate field `access_token` at line 1 column 37", "ok"},
       kPair},
      {"two bad members: the text path meets refresh_token first, the value access_token",
       R"({"refresh_token":5,"access_token":null})",
       {"invalid type: integer, expected a string at line 1 column 19",
        "invalid type: null, expected a string"},
       {}},
  };
  // The same body goes through both paths. `parsed` builds the JSON value first, so what depends
  // on the text alone, such as a repeated name, is gone before `from_value` sees it.
  for (const Case& c : cases) {
    const auto text = read_text<TokenPair>(c.body);
    const auto value = TokenPair::from_value(parsed(c.body));
    EXPECT_EQ(outcome(text), c.expected.text) << c.label;
    EXPECT_EQ(outcome(value), c.expected.value) << c.label;
    // A failed EXPECT doesn't stop the test, so the result is dereferenced only if it holds a
    // pair.
    if (text) {
      EXPECT_EQ(*text, c.pair) << c.label;
    }
    if (value) {
      EXPECT_EQ(*value, c.pair) << c.label;
    }
  }
}

// A number beyond a double: a strict member takes its value, so the range counts there; an
// unknown member is skipped on its syntax alone. The members a sign-in answer holds aside until
// its tag is known are read as whole values, so a number there still needs its range.
TEST(TokenPairAnswer, ANumberBeyondADoubleFailsOnlyWhereItsValueIsTaken) {
  // Has no braces, so a test can put members before or after it. It is 114 characters long, which
  // the columns below build on.
  const std::string members =
      R"("access_token":"at","access_expires_in_s":3600,"refresh_token":"rt","device_id":"dev",)"
      R"("refresh_expires_in_s":86400)";
  // The number fills columns 24 to 28, so the failure is at 29.
  EXPECT_EQ(outcome(read_text<TokenPair>(R"({"access_expires_in_s":1e400})")),
            "number out of range at line 1 column 29");
  // Neither -1e400 nor the nested 1e999 fits a double, yet the pair still reads, because `scope`
  // is not a member of it and its numbers are not converted.
  const auto skipped = read_text<TokenPair>("{" + members + R"(,"scope":[-1e400,{"x":1e999}]})");
  EXPECT_EQ(skipped, kPair);
  // Skipping still checks the syntax. The brace and the members take 115 columns and ,"scope":
  // another 9, so 1e fills 125 and 126, and the failure is at 127, where the exponent's digit is
  // missing.
  EXPECT_EQ(outcome(read_text<TokenPair>("{" + members + R"(,"scope":1e})")),
            "invalid number at line 1 column 127");
  // Here the tag has already been read, and the number still fails. The opening with the tag takes
  // 19 columns, the members 114 and ,"scope": 9, so 1e400 fills 143 to 147 and the failure is at
  // 148.
  EXPECT_EQ(outcome(read_text<LoginResponse>(R"({"result":"tokens",)" + members +
                                             R"(,"scope":1e400})")),
            "number out of range at line 1 column 148");
}

TEST(TokenPairAnswer, ReadsAtTheReaderAndLeavesItAfterTheRecord) {
  // The closing bracket is at column 22, the space at 23 and the first letter of "tail" at 24.
  const std::string body = R"(["at",3600,"rt","dev"] tail)";
  json_text::TextReader reader(body);
  EXPECT_EQ(TokenPair::from_text(reader).value(), pair_without_refresh_lifetime());
  // `from_text` stops right after the record and accepts what follows, so the reader stands on the
  // space and its caller can go on from there.
  EXPECT_EQ(reader.column(), 23u);
  // `body_from_text` wants the record to be the whole text. It passes over the space and fails on
  // the first character after it, one column further than where `from_text` stopped.
  EXPECT_EQ(outcome(TokenPair::body_from_text(body)), "trailing characters at line 1 column 24");
}

// In the array form the tag is the first element and isn't counted with the others:
// ["two_factor_required","c"] fails with length 1, and an array with four elements after the tag
// fails as a value with length 4.
TEST(LoginResponseAnswer, ReadsEitherVariantFromTextStreamAndValue) {
  struct Case {
    std::string label;
    std::string body;
    Expected expected;
    // Holds either a token pair or a challenge. It stays default where both readings fail, since
    // it is then not compared.
    LoginResponse answer;
  };
  // Kept apart from the tag so that the same members can stand before or after it; the tag's place
  // must not change the result.
  const std::string tokens_members =
      R"("access_token":"at","access_expires_in_s":3600,"refresh_token":"rt","device_id":"dev",)"
      R"("refresh_expires_in_s":86400)";
  // Where a failure is reported depends on when it is found. A bad tag is reported right after its
  // value: "locked" ends at column 18, so 19. A missing tag is reported at the closing brace,
  // column 116 for 114 characters of members and two braces. A failure in the variant's own
  // members comes only after the whole answer has been read, so it is one column past the end: the
  // body with the unknown method "sms" has 96 characters and fails at 97.
  const std::vector<Case> cases = {
      {"tag first", R"({"result":"tokens",)" + tokens_members + "}", {"ok", "ok"}, {kPair}},
      {"tag last", "{" + tokens_members + R"(,"result":"tokens"})", {"ok", "ok"}, {kPair}},
      {"no refresh lifetime",
       R"({"result":"tokens","access_token":"at","access_expires_in_s":3600,)"
       R"("refresh_token":"rt","device_id":"dev","refresh_expires_in_s":null})",
       {"ok", "ok"},
       {pair_without_refresh_lifetime()}},
      {"second step",
       R"({"result":"two_factor_required","challenge_id":"ch","methods":["totp","recovery_code"],)"
       R"("expires_in_s":300})",
       {"ok", "ok"},
       {kChallenge}},
      {"second step, tag last, no methods, unknown members",
       R"({"challenge_id":"ch","x":{"y":[1]},"methods":[],"expires_in_s":300,)"
       R"("result":"two_factor_required"})",
       {"ok", "ok"},
       {TwoFactorChallenge{.challenge_id = "ch", .expires_in_s = 300}}},
      {"methods as one-member objects",
       R"({"result":"two_factor_required","challenge_id":"ch",)"
       R"("methods":[{"totp":null},{"recovery_code":{}}],"expires_in_s":300})",
       {"ok", "ok"},
       {kChallenge}},
      {"array form of the second step",
       R"(["two_factor_required","ch",["totp","recovery_code"],300])",
       {"ok", "ok"},
       {kChallenge}},
      {"array form of tokens",
       R"(["tokens","at",3600,"rt","dev"])",
       {"ok", "ok"},
       {pair_without_refresh_lifetime()}},
      {"an unknown method fails the answer",
       R"({"result":"two_factor_required","challenge_id":"ch","methods":["totp","sms"],)"
       R"("expires_in_s":300})",
       {"unknown variant (string), expected `totp` or `recovery_code` at line 1 column 97",
        "unknown variant (string), expected `totp` or `recovery_code`"},
       {}},
      {"a method object with a value",
       R"({"result":"two_factor_required","challenge_id":"c","methods":[{"totp":1}],)"
       R"("expires_in_s":1})",
       {"invalid type: integer, expected unit at line 1 column 92",
        "invalid type: integer, expected unit"},
       {}},
      {"a method object without members",
       R"({"result":"two_factor_required","challenge_id":"c","methods":[{}],"expires_in_s":1})",
       {"invalid value: map, expected map with a single key at line 1 column 84",
        "invalid value: map, expected map with a single key"},
       {}},
      {"a method that is a number",
       R"({"result":"two_factor_required","challenge_id":"c","methods":[5],"expires_in_s":1})",
       {"invalid type: integer, expected string or map at line 1 column 83",
        "invalid type: integer, expected string or map"},
       {}},
      {"no tag",
       "{" + tokens_members + "}",
       {"missing field `result` at line 1 column 116", "missing field `result`"},
       {}},
      {"unknown tag",
       R"({"result":"locked"})",
       {"unknown variant (string), expected `tokens` or `two_factor_required` at line 1 column 19",
        "unknown variant (string), expected `tokens` or `two_factor_required`"},
       {}},
      {"tag in capitals",
       R"({"result":"Tokens"})",
       {"unknown variant (string), expected `tokens` or `two_factor_required` at line 1 column 19",
        "unknown variant (string), expected `tokens` or `two_factor_required`"},
       {}},
      {"tag a number",
       R"({"result":1})",
       {"invalid type: integer, expected variant identifier at line 1 column 12",
        "invalid type: integer, expected variant identifier"},
       {}},
      {"tokens without refresh_token",
       R"({"result":"tokens","access_token":"at","access_expires_in_s":3600,"device_id":"d"})",
       {"missing field `refresh_token` at line 1 column 83", "missing field `refresh_token`"},
       {}},
      {"second step without its lifetime",
       R"({"result":"two_factor_required","challenge_id":"c","methods":[]})",
       {"missing field `expires_in_s` at line 1 column 65", "missing field `expires_in_s`"},
       {}},
      {"second step as an array of the tag and one element",
       R"(["two_factor_required","c"])",
       {"invalid length 1, expected struct TwoFactorChallenge with 3 elements at line 1 column 28",
        "invalid length 1, expected struct TwoFactorChallenge with 3 elements"},
       {}},
      {"an empty array",
       "[]",
       {"missing field `result` at line 1 column 2", "missing field `result`"},
       {}},
      {"null",
       "null",
       {"invalid type: null, expected internally tagged enum LoginResponse at line 1 column 5",
        "invalid type: null, expected internally tagged enum LoginResponse"},
       {}},
      {"a text",
       R"("tokens")",
       {"invalid type: string, expected internally tagged enum LoginResponse at line 1 column 9",
        "invalid type: string, expected internally tagged enum LoginResponse"},
       {}},
      // Where the parsed value differs, and only there.
      {"two tags, both tokens",
       R"({"result":"tokens","result":"tokens",)" + tokens_members + "}",
       {"duplicate field `result` at line 1 column 28", "ok"},
       {kPair}},
      {"a token member twice",
       R"({"result":"tokens","access_token":"x",)" + tokens_members + "}",
       {"duplicate field `access_token` at line 1 column 154", "ok"},
       {kPair}},
      {"an array with an element more than the variant has",
       R"(["two_factor_required","ch",["totp","recovery_code"],300,true])",
       {"trailing characters at line 1 column 58",
        "invalid length 4, expected 3 elements in sequence"},
       {}},
  };
  // The repeated names show both moments. A second `result` is caught at once, at column 28 just
  // after its key. A second `access_token` is found only when the held members are read: 19
  // characters up to the first one, 19 for it, 114 for the members and the closing brace make 153,
  // so the failure is at 154.
  for (const Case& c : cases) {
    const auto text = read_text<LoginResponse>(c.body);
    const auto value = LoginResponse::from_value(parsed(c.body));
    EXPECT_EQ(outcome(text), c.expected.text) << c.label;
    EXPECT_EQ(outcome(value), c.expected.value) << c.label;
    // Text and value are checked apart, because the bodies with a repeated name give an answer
    // only as a value.
    if (text) {
      EXPECT_EQ(*text, c.answer) << c.label;
    }
    if (value) {
      EXPECT_EQ(*value, c.answer) << c.label;
    }
  }
}

TEST(LoginResponseAnswer, HoldsMembersAsideWithinTheNestingBudget) {
  // 126 levels inside the answer's own object are 127 open at once: the most the budget allows.
  const auto answer_with = [](std::size_t depth) {
    return R"({"result":"tokens","x":)" + std::string(depth, '[') + std::string(depth, ']') +
           R"(,"access_token":"at","access_expires_in_s":1,"refresh_token":"r","device_id":"d"})";
  };
  EXPECT_EQ(outcome(LoginResponse::body_from_text(answer_with(126))), "ok");
  // 127 levels and the answer's own object make 128 open at once, one more than is allowed.
  const auto deeper = LoginResponse::body_from_text(answer_with(127));
  // Stops the test here on an unexpected success, since the next line needs an error to look at.
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error().kind(), DecodeErrorKind::RecursionLimitExceeded);
}

// A bare pair has no tag, so the tagged reading fails on it and the second reading must still see
// the whole value. When neither reading gives a pair, the failure is that of the second.
TEST(ExchangeAnswer, ReadsTheTaggedAnswerThenTheSameValueAsABarePair) {
  struct Case {
    std::string label;
    std::string body;
    // One text is enough, without a position, because this function is only tested on parsed
    // values.
    std::string outcome;
  };
  const std::string members =
      R"("access_token":"at","access_expires_in_s":3600,"refresh_token":"rt","device_id":"dev",)"
      R"("refresh_expires_in_s":86400)";
  // The second reading skips `result` as an unknown member, which is why a "locked" tag beside a
  // full pair still succeeds. A second-step answer is valid in itself but holds no tokens, so it
  // too is read again: with the pair's members it gives the pair, without them it fails on
  // `access_token`.
  const std::vector<Case> cases = {
      {"tagged tokens", R"({"result":"tokens",)" + members + "}", "ok"},
      {"a bare pair", "{" + members + "}", "ok"},
      {"a bare pair as an array", R"(["at",3600,"rt","dev",86400])", "ok"},
      {"an unknown tag beside the pair: read again whole", R"({"result":"locked",)" + members + "}",
       "ok"},
      {"a second step that also holds the pair",
       R"({"result":"two_factor_required","challenge_id":"c","methods":[],"expires_in_s":1,)" +
           members + "}",
       "ok"},
      {"a second step alone: the bare reading's failure",
       R"({"result":"two_factor_required","challenge_id":"c","methods":[],"expires_in_s":1})",
       "missing field `access_token`"},
      {"tokens without members", R"({"result":"tokens"})", "missing field `access_token`"},
      {"neither", R"("x")", "invalid type: string, expected struct TokenPair"},
  };
  for (const Case& c : cases) {
    const auto pair = exchange_answer_from_value(parsed(c.body));
    EXPECT_EQ(outcome(pair), c.outcome) << c.label;
    // Every body that succeeds holds the same five values, so one pair serves them all.
    if (pair) {
      EXPECT_EQ(*pair, kPair) << c.label;
    }
  }
}

TEST(SignInAnswers, NoFailureCarriesTheTextItFound) {
  // Unlike any member name or fixed wording in the messages, so finding it in a failure means that
  // it came from the body.
  const std::string secret = "tok-3c1f9e0a7b";
  // Each body must fail, as `check` is handed the error directly. The text stands in the offending
  // place in some, such as a lifetime given as a string, and in a valid member beside the
  // offending one in others, such as a good access_token followed by a boolean refresh_token.
  const std::vector<std::string> pair_bodies = {
      R"({"access_token":")" + secret + R"(","access_expires_in_s":")" + secret + R"("})",
      R"({"access_token":")" + secret + R"(","access_expires_in_s":1,"refresh_token":true})",
      R"({"access_token":1,"refresh_token":")" + secret + R"("})",
      R"([")" + secret + R"(",")" + secret + R"("])",
      "\"" + secret + "\"",
  };
  // The same for the tagged answer: the text appears as the tag, as a method, as tokens after a
  // good tag, as the first element of an array and as the whole body.
  const std::vector<std::string> answer_bodies = {
      R"({"result":")" + secret + R"("})",
      R"({"result":"two_factor_required","challenge_id":"c","methods":[")" + secret +
          R"("],"expires_in_s":1})",
      R"({"result":"tokens","access_token":")" + secret + R"(","access_expires_in_s":")" + secret +
          R"("})",
      R"([")" + secret + R"("])",
      "\"" + secret + "\"",
  };
  // The message and the found value are looked at separately, because a message without the text
  // doesn't show that the error object has dropped it as well.
  const auto check = [&](const DecodeError& error, const std::string& body) {
    EXPECT_TRUE(error.secret()) << body;
    EXPECT_EQ(error.message().find(secret), std::string::npos) << error.message();
    EXPECT_EQ(error.found().value.find(secret), std::string::npos) << body;
  };
  for (const std::string& body : pair_bodies) {
    // Calling error() is only valid on a failed result, so a body that began to decode would break
    // this call rather than fail an expectation.
    check(TokenPair::body_from_text(body).error(), body);
    check(TokenPair::from_value(parsed(body)).error(), body);
    // Goes through both readings, so the failure of the bare pair that comes out at the end must
    // be free of the text too.
    check(exchange_answer_from_value(parsed(body)).error(), body);
  }
  for (const std::string& body : answer_bodies) {
    check(LoginResponse::body_from_text(body).error(), body);
    check(LoginResponse::from_value(parsed(body)).error(), body);
  }
}

}  // namespace sign_in_answers_test
}  // namespace
}  // namespace protocol
