// The bytes of an authorised request and its answer handed back unread, against a scripted
// server that records the request exactly as it came.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/client/space_client.h"
#include "testing/expected_matchers.h"
#include "testing/http_client_env.h"
#include "testing/servers/raw_server.h"
#include "testing/servers/raw_session_client.h"

namespace http {
namespace {
namespace client_send_authorized_wire_test {

using test_support::RawConnection;
using test_support::RawServer;
using test_support::RawSessionClient;
using testing_support::IsOk;

using core_test::answer;

// Answers every request of every connection with `reply`.
RawServer replying(std::string reply) {
  // The reply is captured by value because the lambda serves connections after this function's
  // parameter is gone. An empty read or a failed send ends the loop for that connection.
  return RawServer([reply](RawConnection& c) {
    while (!c.read_request().empty()) {
      if (!c.send(reply)) return;
    }
  });
}

TEST(SendAuthorizedWire, TheFourHeadersComeInOrderThenTheExtrasAndTheCompactBody) {
  RawServer server = replying(answer("204 No Content", ""));
  RawSessionClient raw(server);
  const std::vector<std::string> path = {"reports", "mass-change"};
  // The keys are given out of order on purpose: the JSON object sorts them, so "alfa" goes out
  // before "zeta".
  const RequestKind kind = RequestKind::post_json({{"zeta", 1}, {"alfa", "x y"}});
  // The query value holds the characters that separate pairs. Encoded, "a&b=c/d" becomes
  // "a%26b%3Dc%2Fd" and stays one value, and the space in the name becomes "%20".
  const auto got = raw.client->send_authorized(kind, path, {{"page token", "a&b=c/d"}},
                                               {{"Idempotency-Key", "k-1"}, {"X-Extra", "2"}});
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->status(), 204);

  const std::string body = R"({"alfa":"x y","zeta":1})";
  ASSERT_EQ(server.requests().size(), 1u);
  // The full text is compared, so an added, missing or moved header fails. Content-Length is the
  // size of the compact body, 23 bytes.
  EXPECT_EQ(server.requests()[0],
            "POST /api/sync/v1/reports/mass-change?page%20token=a%26b%3Dc%2Fd HTTP/1.1\r\n"
            "Host: localhost:" +
                std::to_string(server.port()) +
                "\r\nUser-Agent: Velucarta/1.2.3 (Linux 6.1)\r\n"
                "Authorization: Bearer at-raw-1\r\nAccept: application/json\r\n"
                "Accept-Language: it\r\nX-Client-Version: 1.2.3\r\n"
                "Idempotency-Key: k-1\r\nX-Extra: 2\r\n"
                "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(SendAuthorizedWire, BytesGoOutAsTheyAreWithTheOperationsContentType) {
  RawServer server = replying(answer("204 No Content", ""));
  RawSessionClient raw(server);
  // A zero byte and one that is not valid UTF-8 show that the body travels by length and is not
  // treated as text.
  const std::vector<std::uint8_t> bytes = {0x00, 0xFF, 'a', '\n'};
  const std::vector<std::string> path = {"uploads", "u-1"};
  const RequestKind kind = RequestKind::patch_bytes(bytes);
  ASSERT_THAT(raw.client->send_authorized(kind, path, {},
                                          {{"Content-Type", "application/offset+octet-stream"}}),
              IsOk());
  const std::string sent = server.requests().at(0);
  EXPECT_THAT(sent, testing::StartsWith("PATCH /api/sync/v1/uploads/u-1 HTTP/1.1\r\n"));
  // The client adds no Content-Type of its own to a byte body, so the caller's header follows
  // directly after the client's four.
  EXPECT_THAT(sent, testing::HasSubstr("X-Client-Version: 1.2.3\r\n"
                                       "Content-Type: application/offset+octet-stream\r\n"));
  // The literal is split because "\xFFa" would be read as one longer hex escape. The explicit
  // length 4 keeps the leading zero byte, which would otherwise end the string at once.
  EXPECT_THAT(sent, testing::EndsWith(std::string("\r\n\r\n") + std::string("\0\xFF"
                                                                            "a\n",
                                                                            4)));
}

TEST(SendAuthorizedWire, AnyOtherStatusComesBackUnread) {
  const std::string error_body = R"({"error": {"code": "rate_limited", "message": "piano"}})";
  // 401 and 403 are left out, as send_authorized reads those answers itself.
  for (const std::string status :
       {"429 Too Many Requests", "500 Internal Server Error", "404 Not Found", "200 OK"}) {
    SCOPED_TRACE(status);
    RawServer server = replying(answer(status, error_body, "Retry-After: 3\r\n"));
    RawSessionClient raw(server);
    const std::vector<std::string> path = {"account"};
    auto got = raw.client->send_authorized(RequestKind::get(), path);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(std::to_string(got->status()), status.substr(0, 3));
    EXPECT_EQ(got->header("Retry-After"), "3");
    EXPECT_THAT(got->read_all(1024), testing_support::IsOkAndHolds(error_body));
    // Each status has its own server, so a count of 1 shows that neither the 429 nor the 500 was
    // retried.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

}  // namespace client_send_authorized_wire_test
}  // namespace
}  // namespace http
