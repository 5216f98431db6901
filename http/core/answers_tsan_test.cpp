/*
 * Drives the response readers and fetch_for_updater over real connections to a scripted raw
 * server, so status, header and body handling are checked on bytes that went through the
 * transport. The usual path is serving, then get, then one of the read functions, with
 * api_error_of unpacking the result where an Api error is expected. Each table row gets a server
 * of its own, and the row carries the expected outcome beside the bytes that cause it. The body
 * tests also cover how a declared length chooses between reading whole and decoding from the
 * stream, and the size limit that both readers share.
 */
#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/core/answers.h"
#include "http/core/updater_fetch.h"
#include "protocol/latest_cursor.h"
#include "testing/expected_matchers.h"
#include "testing/http_client_env.h"
#include "testing/servers/raw_server.h"

namespace http {
namespace {
namespace core_answers_tsan_test {

using namespace std::chrono_literals;
using protocol::ApiError;
using protocol::ClientError;
using protocol::ErrorCode;
using test_support::RawConnection;
using test_support::RawServer;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::IsOk;
using testing_support::IsOkAndHolds;
using transport::Agent;
using transport::AgentSettings;
using transport::Response;

using core_test::answer;

// Serves `bytes` to every request.
RawServer serving(std::string bytes) {
  // The lambda keeps its own copy of the bytes, because it answers requests after serving has
  // returned. An empty request or a failed send ends the loop.
  return RawServer([bytes](RawConnection& c) {
    while (!c.read_request().empty()) {
      if (!c.send(bytes)) return;
    }
  });
}

std::shared_ptr<Agent> plain_agent() {
  AgentSettings settings;
  settings.user_agent = "Velucarta/test (linux)";
  // Room for a 64 MiB body under the sanitizers.
  settings.overall_timeout = 300s;
  // The raw server writes its bytes without TLS, so the agent has to accept http addresses.
  settings.allow_plain_http = true;
  auto agent = Agent::create(settings);
  EXPECT_THAT(agent, IsOk());
  return *agent;
}

Response get(const RawServer& server) {
  transport::Request request;
  request.url = server.url() + "/x";
  // The agent is a temporary here, and the caller's reference to it ends with this statement. The
  // tests read the body later, so they rely on a Response staying usable without that reference.
  auto response = plain_agent()->send(request);
  EXPECT_THAT(response, IsOk());
  return std::move(*response);
}

ApiError api_error_of(const ClientError& error) {
  EXPECT_EQ(error.kind(), ClientError::Kind::Api) << error.text();
  // Falls back to a default ApiError, so a wrong kind is recorded as a failed expectation and the
  // caller's comparisons go on without touching api_error() of another kind.
  return error.kind() == ClientError::Kind::Api ? error.api_error() : ApiError{};
}

// With no usable error body the code comes from the status, and the message is "HTTP " plus that
// status. 418 and 302 map to no code and give a Protocol error instead. For 422 the shape of
// "errors" decides: an object with the key "name" gives InvalidName, while an array that merely
// holds "name" gives InvalidRequest.
TEST(ReadResponse, StatusesWithoutAnErrorBody) {
  struct Case {
    std::string bytes;
    std::optional<ErrorCode> code;  // none: Protocol
    std::string text;               // the message, or the Protocol text
  };
  const Case cases[] = {
      {answer("500 Internal Server Error", "<html>oops</html>", "Content-Type: text/html\r\n"),
       ErrorCode::Internal, "HTTP 500"},
      {answer("503 Service Unavailable", ""), ErrorCode::Maintenance, "HTTP 503"},
      {answer("404 Not Found", ""), ErrorCode::NotFound, "HTTP 404"},
      {answer("418 I'm a teapot", ""), std::nullopt, "risposta 418 non conforme"},
      {answer("422 Unprocessable", R"({"errors": {"name": "bad"}})"), ErrorCode::InvalidName,
       "HTTP 422"},
      {answer("422 Unprocessable", R"({"errors": ["name"]})"), ErrorCode::InvalidRequest,
       "HTTP 422"},
      {answer("302 Found", ""), std::nullopt, "risposta 302 non conforme"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 30));
    RawServer server = serving(c.bytes);
    Response response = get(server);
    const ClientError error = read_response(response);
    if (!c.code) {
      EXPECT_EQ(error, ClientError::protocol(c.text));
      continue;
    }
    const ApiError api = api_error_of(error);
    EXPECT_EQ(api.code, *c.code);
    EXPECT_EQ(api.message, c.text);
    ASSERT_TRUE(api.origin.has_value());
    // Compared with the response's own status, so the rows need no separate status column.
    EXPECT_EQ(api.origin->http_status, response.status());
  }
}

// Where body and header both give a value, the body wins: retry_after_s 9 beats 120, and
// min_version 3.0 beats 2.0.1. Without a code in the body, X-Error-Code is taken ahead of the
// status, as in the 403 row. Blanks and a plus sign are accepted in Retry-After, so "   +5  "
// gives 5, but a date gives no value. An unknown code becomes Unknown and is kept as raw_code with
// its blanks removed, "new code (v2)" turning into "newcode(v2)".
TEST(ReadResponse, HeaderRules) {
  struct Case {
    std::string label;
    std::string bytes;
    ErrorCode code;
    std::optional<std::uint64_t> retry_after;
    std::optional<std::string> min_version;
    std::optional<std::string> raw_code;
  };
  const Case cases[] = {
      {"retry after 120", answer("429 Too Many", "", "Retry-After: 120\r\n"),
       ErrorCode::RateLimited, 120u, std::nullopt, std::nullopt},
      {"retry after +5 in blanks", answer("429 Too Many", "", "Retry-After:   +5  \r\n"),
       ErrorCode::RateLimited, 5u, std::nullopt, std::nullopt},
      {"retry after a date",
       answer("503 Busy", "", "Retry-After: Wed, 21 Oct 2026 07:28:00 GMT\r\n"),
       ErrorCode::Maintenance, std::nullopt, std::nullopt, std::nullopt},
      {"the body's retry wins",
       answer("429 Too Many",
              R"({"error":{"code":"rate_limited","message":"m","retry_after_s":9}})",
              "Retry-After: 120\r\n"),
       ErrorCode::RateLimited, 9u, std::nullopt, std::nullopt},
      {"header code with a non-JSON body",
       answer("507 Full", "not json", "X-Error-Code: quota_exceeded\r\n"), ErrorCode::QuotaExceeded,
       std::nullopt, std::nullopt, std::nullopt},
      {"unknown header code", answer("400 Bad", "", "X-Error-Code: new code (v2)\r\n"),
       ErrorCode::Unknown, std::nullopt, std::nullopt, std::string("newcode(v2)")},
      {"a header with a non-ASCII byte counts as absent",
       answer("400 Bad", "", "X-Error-Code: quota_exceeded\xC3\xA9\r\n"), ErrorCode::InvalidRequest,
       std::nullopt, std::nullopt, std::nullopt},
      {"min version from the header",
       answer("426 Upgrade", R"({"code":"client_too_old","message":"aggiorna"})",
              "X-Min-Client-Version:  2.0.1 \r\n"),
       ErrorCode::ClientTooOld, std::nullopt, std::string("2.0.1"), std::nullopt},
      {"min version from the body wins",
       answer("426 Upgrade", R"({"code":"client_too_old","message":"m","min_version":"3.0"})",
              "X-Min-Client-Version: 2.0.1\r\n"),
       ErrorCode::ClientTooOld, std::nullopt, std::string("3.0"), std::nullopt},
      {"an error member that is text leaves the status",
       answer("403 Forbidden", R"({"error":"vietato"})", "X-Error-Code: ip_not_allowed\r\n"),
       ErrorCode::IpNotAllowed, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RawServer server = serving(c.bytes);
    Response response = get(server);
    const ApiError api = api_error_of(read_response(response));
    EXPECT_EQ(api.code, c.code);
    EXPECT_EQ(api.retry_after_s, c.retry_after);
    EXPECT_EQ(api.min_version, c.min_version);
    // Stops the test when there is no origin, because the raw code check dereferences it.
    ASSERT_TRUE(api.origin.has_value());
    // Rows that leave raw_code unset make no claim about it, so a missing expectation is not the
    // same as expecting none.
    if (c.raw_code) {
      EXPECT_EQ(api.origin->raw_code, c.raw_code);
    }
  }
  // The table compares codes and leaves messages out, so the message of a header-coded error is
  // checked on its own here.
  RawServer server = serving(answer("507 Full", "not json", "X-Error-Code: quota_exceeded\r\n"));
  Response response = get(server);
  EXPECT_EQ(api_error_of(read_response(response)).message, "");
}

// The error sits under an "error" member here, while other tests put "code" at the top level; both
// shapes are decoded. The body's expected_offset arrives in current_offset, so 1024 is looked for
// there.
TEST(ReadResponse, AnErrorBodyIsDecoded) {
  RawServer server = serving(
      answer("409 Conflict",
             R"({"error":{"code":"offset_mismatch","message":"m","expected_offset":1024}})"));
  Response response = get(server);
  const ApiError api = api_error_of(read_response(response));
  EXPECT_EQ(api.code, ErrorCode::OffsetMismatch);
  EXPECT_EQ(api.current_offset, 1024u);
  EXPECT_EQ(api.origin->http_status, 409);
}

TEST(ReadRecord, ASuccessBodyIsDecodedAndOtherStatusesAreErrors) {
  {
    RawServer server = serving(answer("200 OK", R"({"cursor":"c-17"})"));
    Response response = get(server);
    const auto cursor = read_record_response<protocol::LatestCursor>(response);
    ASSERT_THAT(cursor, IsOk());
    EXPECT_EQ(cursor->cursor, "c-17");
  }
  {
    // Well-formed JSON with a number where the record wants text. The status was a success, so
    // this is a Protocol error with a "json: " detail and not an Api error.
    RawServer server = serving(answer("200 OK", R"({"cursor":17})"));
    Response response = get(server);
    const auto cursor = read_record_response<protocol::LatestCursor>(response);
    ASSERT_FALSE(cursor.has_value());
    EXPECT_THAT(cursor.error().detail(), StartsWith("json: invalid type"));
    EXPECT_EQ(cursor.error().kind(), ClientError::Kind::Protocol);
  }
  {
    // A status that is not a success takes the error path whatever record type was asked for, and
    // the body's code decides the ApiError.
    RawServer server = serving(answer("401 Unauthorized", R"({"code":"token_expired"})"));
    Response response = get(server);
    const auto cursor = read_record_response<protocol::LatestCursor>(response);
    ASSERT_FALSE(cursor.has_value());
    EXPECT_EQ(api_error_of(cursor.error()).code, ErrorCode::TokenExpired);
  }
}

// Answers with `declared` as its length but sends only a broken start, then waits and closes:
// a body read whole fails on the cut, a body decoded from the stream on the syntax at once.
RawServer broken_body(std::optional<std::size_t> declared) {
  return RawServer([declared](RawConnection& c) {
    c.read_request();
    std::string head = "HTTP/1.1 200 OK\r\n";
    // The two framings exclude each other: a length gives the reader a number to hold against the
    // threshold, and chunked gives it none.
    head += declared ? "Content-Length: " + std::to_string(*declared) + "\r\n"
                     : std::string("Transfer-Encoding: chunked\r\n");
    head += "\r\n";
    // Both forms carry the same two bytes, "{]". The chunked form wraps them in one chunk of size
    // 2 and leaves out the closing zero chunk, so that body is unfinished too.
    c.send(head + (declared ? std::string("{]") : std::string("2\r\n{]\r\n")));
    // Holds the close back, so a streamed decode meets the bad syntax while the connection is
    // still open, and the cut cannot be what it reports.
    c.sleep(300ms);
    c.close();
  });
}

TEST(ReadRecord, TheDeclaredLengthChoosesWholeOrStreamed) {
  const std::size_t threshold = whole_read_threshold(kJsonBodyLimit);
  // The body limit is 67,108,864 bytes, and a third of it, rounded down, is 22,369,621. Pinning
  // the number makes a change to either constant or formula show up here.
  ASSERT_EQ(threshold, 22'369'621u);
  struct Case {
    std::optional<std::size_t> declared;
    bool streamed;
  };
  // The boundary is inclusive: a body declared at exactly the threshold is read whole, and one
  // more byte makes it streamed. An undeclared length is streamed as well, since its size is not
  // known beforehand.
  const Case cases[] = {{threshold, false}, {threshold + 1, true}, {std::nullopt, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared ? std::to_string(*c.declared) : "undeclared");
    // Sends the same body through both readers, 0 for the typed record and 1 for the plain JSON
    // value, so the two cannot come to choose differently unnoticed.
    for (int json_value = 0; json_value < 2; ++json_value) {
      RawServer server = broken_body(c.declared);
      Response response = get(server);
      std::string text;
      if (json_value == 1) {
        const auto value = read_json_response(response);
        ASSERT_FALSE(value.has_value());
        text = value.error().detail();
      } else {
        const auto cursor = read_record_response<protocol::LatestCursor>(response);
        ASSERT_FALSE(cursor.has_value());
        text = cursor.error().detail();
      }
      EXPECT_THAT(text, StartsWith("json: "));
      if (c.streamed) {
        EXPECT_THAT(text, HasSubstr("line 1 column 2"));
      } else {
        EXPECT_THAT(text, testing::Not(HasSubstr("line 1")));
      }
    }
  }
}

TEST(ReadRecord, ABodyAtTheThresholdIsReadWhole) {
  const std::size_t threshold = whole_read_threshold(kJsonBodyLimit);
  std::string body = R"({"cursor":"whole"})";
  // Blanks after the value are legal JSON, so padding reaches the exact size without changing the
  // record. The text is 18 bytes long, which leaves 22,369,603 blanks to add.
  body.append(threshold - body.size(), ' ');
  RawServer server = serving(answer("200 OK", body));
  Response response = get(server);
  EXPECT_THAT(read_record_response<protocol::LatestCursor>(response), IsOk());
}

TEST(ReadRecord, ABodyOverSixtyFourMebibytesIsRefused) {
  std::string body = "{";
  // The blanks go inside the object, so the closing brace is the one byte past the limit: 1 +
  // 67,108,863 + 1 = 67,108,865. A decoder cannot finish the value before it has to ask for that
  // byte.
  body.append(kJsonBodyLimit - 1, ' ');
  body += "}";
  ASSERT_EQ(body.size(), kJsonBodyLimit + 1);
  for (const bool value_path : {false, true}) {
    RawServer server = serving(answer("200 OK", body));
    Response response = get(server);
    const std::string text =
        value_path ? read_json_response(response).error().detail()
                   : read_record_response<protocol::LatestCursor>(response).error().detail();
    EXPECT_THAT(text, StartsWith("json: "));
    EXPECT_THAT(text, HasSubstr("body over 67108864 bytes"));
  }
}

TEST(ReadRecord, AnInvalidUtf8BodyReadWholeIsRefused) {
  // 0xC3 opens a two-byte UTF-8 sequence, but a quote follows it, so the string is malformed
  // although the JSON around it is complete. The body is far below the threshold.
  RawServer server = serving(answer("200 OK", "{\"cursor\":\"\xC3\"}"));
  Response response = get(server);
  const auto cursor = read_record_response<protocol::LatestCursor>(response);
  ASSERT_FALSE(cursor.has_value());
  EXPECT_THAT(cursor.error().detail(), StartsWith("json: "));
}

TEST(UploadOffset, ReadFromTheAnswer) {
  RawServer server = serving(answer("204 No Content", "", "Upload-Offset: 42\r\n"));
  Response response = get(server);
  // The lower-case name still finds "Upload-Offset", as header names are compared without regard
  // to case. A missing header gives nullopt, which keeps it apart from a real offset of 0.
  EXPECT_EQ(parse_upload_offset(response, "upload-offset"), 42u);
  EXPECT_EQ(parse_upload_offset(response, "Missing"), std::nullopt);
}

// Success gives the body's text, 404 gives an empty optional, and other failures give an error. A
// caller can therefore tell a file that is not there from a fetch that went wrong.
TEST(FetchForUpdater, ItsThreeOutcomes) {
  core_test::TestEnvironment test;
  HttpClientConfig config = core_test::test_config();
  config.allow_plain_http = true;
  {
    RawServer server = serving(answer("200 OK", "manifest"));
    EXPECT_THAT(
        fetch_for_updater(server.url("localhost") + "/m.json", config, 100, test.environment),
        IsOkAndHolds(std::optional<std::string>("manifest")));
    // "manifest" is 8 bytes long, so a limit of 7 refuses it where 100 let it through. Going over
    // the limit counts as a Network error here, not a Protocol one.
    const auto too_long =
        fetch_for_updater(server.url("localhost") + "/m.json", config, 7, test.environment);
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().kind(), ClientError::Kind::Network);
  }
  {
    RawServer server = serving(answer("404 Not Found", "no"));
    EXPECT_THAT(
        fetch_for_updater(server.url("localhost") + "/m.sig", config, 100, test.environment),
        IsOkAndHolds(std::optional<std::string>()));
  }
  {
    RawServer server = serving(answer("500 Internal", "x"));
    const std::string url = server.url("localhost") + "/m.json";
    const auto failed = fetch_for_updater(url, config, 100, test.environment);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), ClientError::network("HTTP 500 da " + url));
  }
  // allow_plain_http is on, yet http is still refused because archive.test is not the local host.
  EXPECT_EQ(fetch_for_updater("http://archive.test/m.json", config, 100, test.environment).error(),
            ClientError::protocol("insecure: serve https"));
  // The leading blank makes the address invalid: unlike validate_server_url, this function does
  // not trim what it is given.
  EXPECT_EQ(fetch_for_updater(" https://archive.test/m", config, 100, test.environment).error(),
            ClientError::protocol("indirizzo non valido"));
  // The loopback address passes the scheme rule, so the failure has to come from connecting. The
  // test expects nothing to listen on port 9, and "not_sent: " marks a request that never went
  // out.
  const auto refused =
      fetch_for_updater("http://127.0.0.1:9/m.json", config, 100, test.environment);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().detail(), StartsWith("not_sent: "));
}

}  // namespace core_answers_tsan_test
}  // namespace
}  // namespace http
