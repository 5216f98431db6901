// The agent against the scripted loopback server and the CONNECT proxy: every server connection
// runs on a thread of its own, so these tests meet threads throughout.
#include <cerrno>
#include <csignal>
#include <random>
#include <thread>

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/transport/agent.h"
#include "testing/expected_matchers.h"
#include "testing/servers/raw_server.h"
#include "testing/run_counts.h"
#include "testing/test_ca.h"

namespace http::transport {

// gtest finds this overload through the argument's own namespace, so it stands in http::transport
// and outside the anonymous namespace; there, a failed matcher prints the kind and the description
// instead of raw bytes.
void PrintTo(const TransportFailure& failure, std::ostream* out) {
  *out << kind_name(failure.kind) << ": " << failure.description;
}

namespace {
namespace transport_agent_tsan_test {

using testing_support::IsOk;

using test_support::ConnectProxy;
using test_support::ConnectProxyOptions;
using test_support::RawConnection;
using test_support::RawServer;
using test_support::TestCa;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ConnectProxyOptions proxy_options(int answer, std::optional<std::string> credentials = std::nullopt,
                                  const test_support::CertAndKey* certificate = nullptr) {
  ConnectProxyOptions options;
  options.answer = answer;
  options.credentials = std::move(credentials);
  options.certificate = certificate;
  return options;
}

// The defaults describe a transfer with no OS error, no CONNECT answer, a resolved name and no
// proxy, so a table row spells out only where it differs: outcome(CURLE_OPERATION_TIMEDOUT, 0, 0,
// false) changes the code and the resolved flag.
CurlOutcome outcome(CURLcode code, long os_errno = 0, long connect_code = 0, bool resolved = true,
                    bool through_proxy = false) {
  CurlOutcome out;
  out.code = code;
  out.os_errno = os_errno;
  out.connect_code = connect_code;
  out.resolved = resolved;
  out.through_proxy = through_proxy;
  return out;
}

const TestCa& ca() { return test_support::shared_test_ca(); }

// The declared length is taken from the body, so the two cannot disagree; scripts that need a
// wrong length write their bytes by hand. Each line in extra_headers must end with its own CRLF,
// because the blank line follows directly: ("200 OK", "ok") ends in "Content-Length: 2\r\n\r\nok".
std::string answer(std::string_view status, std::string_view body,
                   std::string_view extra_headers = "") {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + std::string(extra_headers) + "\r\n" + std::string(body);
}

// Answers every request of a connection with `body`, keeping the connection open.
test_support::RawScript keep_answering(std::string body) {
  // The script runs on server threads after this function has returned, so it owns a copy of the
  // body.
  return [body](RawConnection& connection) {
    // An empty request ends the script.
    while (!connection.read_request(2s).empty()) {
      if (!connection.send(answer("200 OK", body))) return;
    }
  };
}

// The 3s limit bounds a test that goes wrong. The test CA is trusted even for plain HTTP, where it
// plays no part; a test of the system's roots has to reset that field.
AgentSettings settings_for_tests(bool plain = true) {
  AgentSettings settings;
  settings.user_agent = "Velucarta/test (linux)";
  settings.overall_timeout = 3s;
  settings.allow_plain_http = plain;
  settings.trusted_ca_pem = ca().ca_pem();
  return settings;
}

// ASSERT_THAT needs a function returning void, so a refused agent is recorded with EXPECT_THAT and
// handed on as null.
std::shared_ptr<Agent> agent_with(AgentSettings settings) {
  auto agent = Agent::create(std::move(settings));
  EXPECT_THAT(agent, IsOk());
  return agent ? *agent : nullptr;
}

Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

// Sends and reads the body whole; the failure of either step.
std::expected<std::pair<std::uint16_t, std::string>, TransportFailure> fetch(
    Agent& agent, const Request& request, std::size_t limit = 1 << 20) {
  // The response lives only inside this call. When fetch returns, its slot goes back to the agent,
  // which is what lets a following fetch reuse the connection.
  auto response = agent.send(request);
  if (!response) return std::unexpected(response.error());
  auto body = response->read_all(limit);
  if (!body) return std::unexpected(body.error());
  return std::pair{response->status(), std::move(*body)};
}

// The ASSERT here returns from this helper only and the calling test goes on, so a caller that
// looks at the error afterwards checks first that there is one.
void expect_failure(
    const std::expected<std::pair<std::uint16_t, std::string>, TransportFailure>& got,
    TransportFailureKind kind) {
  ASSERT_FALSE(got.has_value()) << "status " << got->first;
  EXPECT_EQ(kind_name(got.error().kind), std::string(kind_name(kind))) << got.error().description;
  // Every failure that counts as a timeout must say so in its text, whichever of the timeout kinds
  // it is.
  if (got.error().is_timeout()) {
    EXPECT_THAT(got.error().description, HasSubstr("timeout"));
  }
}

TEST(Agent, SendsTheCallersHeadersInOrderAndNothingElse) {
  RawServer server(keep_answering("ok"));
  auto agent = agent_with(settings_for_tests());
  Request request = get(server.url() + "/api/x?y=1");
  // The names are neither sorted nor grouped, so a reordering would show. The empty value is a
  // case of its own: libcurl takes a plain "Name:" line as an order to remove that header, so
  // sending one empty needs a different form.
  request.headers = {{"X-Second", "2"}, {"Authorization", "Bearer t"}, {"X-Empty", ""}};
  const auto got = fetch(*agent, request);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->first, 200);
  EXPECT_EQ(got->second, "ok");
  ASSERT_EQ(server.requests().size(), 1u);
  // The whole request is compared, not parts of it, so a header libcurl adds by default, such as
  // Accept, fails the test.
  EXPECT_EQ(server.requests()[0],
            "GET /api/x?y=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nUser-Agent: Velucarta/test (linux)\r\nX-Second: 2\r\nAuthorization: Bearer "
                "t\r\nX-Empty:\r\n\r\n");
}

TEST(Agent, BodiesGoWithTheirLengthAndWithoutExpect) {
  RawServer server(keep_answering(""));
  auto agent = agent_with(settings_for_tests());
  const std::string body(200'000, 'b');  // large enough that curl would ask to continue
  struct Case {
    Method method;
    std::string verb;
    std::string_view body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // The empty POST must still declare a length of 0, and must not get the form Content-Type
  // libcurl adds to a POST by itself.
  const Case cases[] = {
      {Method::Post, "POST", body, {{"Content-Type", "application/offset+octet-stream"}}},
      {Method::Patch, "PATCH", "{\"a\":1}", {{"Content-Type", "application/json"}}},
      {Method::Post, "POST", "", {}},
      {Method::Delete, "DELETE", "", {}},
  };
  for (const Case& c : cases) {
    Request request = get(server.url() + "/u");
    request.method = c.method;
    request.body = c.body;
    request.headers = c.headers;
    const auto got = fetch(*agent, request);
    ASSERT_THAT(got, IsOk());
    // fetch has returned and the requests go out one after another, so the last one recorded is
    // the one just sent.
    const std::string sent = server.requests().back();
    EXPECT_THAT(sent, StartsWith(c.verb + " /u HTTP/1.1\r\n"));
    EXPECT_THAT(sent, Not(HasSubstr("Expect")));
    EXPECT_THAT(sent, Not(HasSubstr("Accept")));
    EXPECT_THAT(sent, Not(HasSubstr("Transfer-Encoding")));
    // A DELETE without a body may go with or without a length; the test leaves that open.
    if (c.method != Method::Delete) {
      EXPECT_THAT(sent, HasSubstr("\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n"));
    }
    if (c.headers.empty()) {
      EXPECT_THAT(sent, Not(HasSubstr("Content-Type")));
    }
    // The body must follow the blank line unchanged and end the request; for an empty body this
    // checks that nothing comes after the headers.
    EXPECT_TRUE(sent.ends_with("\r\n\r\n" + std::string(c.body))) << c.verb;
  }
}

TEST(Agent, AnswersAreHandedBackWhateverTheirStatus) {
  // The script answers exactly three requests, all on one connection, so the client has to give
  // its connection back after each answer to get through it.
  RawServer server([](RawConnection& connection) {
    connection.read_request();
    connection.send(answer("302 Found", "", "Location: https://elsewhere.example/\r\n"));
    connection.read_request();
    connection.send(answer("503 Service Unavailable", "{}", "X-Error-Code: maintenance\r\n"));
    connection.read_request();
    // The interim 100 and the final answer leave in one send; send must skip the first and report
    // 200.
    connection.send("HTTP/1.1 100 Continue\r\n\r\n" + answer("200 OK", "after"));
  });
  auto agent = agent_with(settings_for_tests());
  auto moved = agent->send(get(server.url() + "/a"));
  ASSERT_THAT(moved, IsOk());
  EXPECT_EQ(moved->status(), 302);
  EXPECT_EQ(moved->header("location"), "https://elsewhere.example/");
  EXPECT_EQ(moved->content_length(), 0u);
  // Overwriting the result destroys the held Response and returns its slot. Were it kept, the next
  // request would need a second connection and the count at the end would not be 1.
  moved = std::unexpected(TransportFailure{});
  const auto failed = fetch(*agent, get(server.url() + "/b"));
  ASSERT_THAT(failed, IsOk());
  EXPECT_EQ(failed->first, 503);
  EXPECT_EQ(failed->second, "{}");
  const auto interim = fetch(*agent, get(server.url() + "/c"));
  ASSERT_THAT(interim, IsOk());
  EXPECT_EQ(interim->first, 200);
  EXPECT_EQ(interim->second, "after");
  EXPECT_EQ(server.connections(), 1u);
}

TEST(Agent, HeadReadsNoBody) {
  // The answer to the HEAD declares 1000 bytes that never come, as HTTP allows. An agent waiting
  // for them would run into its limit, and one that thought them outstanding could not use the
  // connection for the second request.
  RawServer server([](RawConnection& connection) {
    connection.read_request();
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    connection.read_request();
    connection.send(answer("200 OK", "next"));
  });
  auto agent = agent_with(settings_for_tests());
  Request head = get(server.url() + "/h");
  head.method = Method::Head;
  const auto got = fetch(*agent, head);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->second, "");
  EXPECT_THAT(server.requests()[0], StartsWith("HEAD /h HTTP/1.1"));
  ASSERT_THAT(fetch(*agent, get(server.url() + "/n")), IsOk());
  EXPECT_EQ(server.connections(), 1u);
}

TEST(Agent, SchemesOtherThanHttpsAreRefusedBeforeAnythingIsSent) {
  RawServer server(keep_answering("ok"));
  auto strict = agent_with(settings_for_tests(/*plain=*/false));
  // The server has no certificate, so its URL is plain http, which the strict settings refuse. The
  // ftp address fails in the same way, while text that does not parse as a URL gets a kind of its
  // own.
  expect_failure(fetch(*strict, get(server.url())), TransportFailureKind::Insecure);
  expect_failure(fetch(*strict, get("ftp://127.0.0.1:" + std::to_string(server.port()) + "/")),
                 TransportFailureKind::Insecure);
  expect_failure(fetch(*strict, get("not a url")), TransportFailureKind::Url);
  // No connection at all shows that the refusal came before connecting, not after an exchange had
  // failed.
  EXPECT_EQ(server.connections(), 0u);
}

// Each failure within its limit and a guarded margin, so nothing can hang.
struct Timed {
  // The clock starts when the object is made, so it is declared right before the request it
  // measures.
  Clock::time_point start = Clock::now();
  void expect_within(std::chrono::milliseconds limit) const {
    // The margin leaves room for a slow machine yet stays below the next longer limit in these
    // tests: a 300ms limit must end within 1800ms, well before the 3s of the default settings or a
    // 10s stall.
    EXPECT_LT(Clock::now() - start, limit + 1500ms);
  }
};

TEST(Agent, AClosedPortIsRefused) {
  auto server = std::make_unique<RawServer>(keep_answering(""));
  const std::string url = server->url();
  // Destroying the server frees a port that was just in use, so most likely nothing listens there;
  // the URL was copied beforehand because it is still needed.
  server.reset();
  auto agent = agent_with(settings_for_tests());
  expect_failure(fetch(*agent, get(url)), TransportFailureKind::ConnectionRefused);
}

TEST(Agent, AResetInTheBodyIsAReset) {
  RawServer server([](RawConnection& connection) {
    connection.read_request();
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial");
    // The pause lets the headers and the partial body arrive first, since a reset may discard data
    // not yet read. The failure then belongs to reading the body, not to send.
    connection.sleep(100ms);
    connection.reset();
  });
  auto agent = agent_with(settings_for_tests());
  expect_failure(fetch(*agent, get(server.url())), TransportFailureKind::ConnectionReset);
}

TEST(Agent, WritingToAResetPeerIsAFailureNotASignal) {
  RawServer server([](RawConnection& connection) {
    // The peer takes at most 100 bytes and resets, while the client still has nearly all of its 8
    // MiB to write. That puts the client in the position where a write can raise SIGPIPE, whose
    // default action ends the process.
    connection.read_some(100, 2s);
    connection.reset();
  });
  // The test server ignores SIGPIPE for the process; the client must not need that.
  ::signal(SIGPIPE, SIG_DFL);
  auto agent = agent_with(settings_for_tests());
  const std::string body(8 << 20, 'p');
  Request request = get(server.url() + "/up");
  request.method = Method::Post;
  request.body = body;
  const auto got = fetch(*agent, request);
  ::signal(SIGPIPE, SIG_IGN);
  // The signal's disposition is restored before this check, because a failing ASSERT leaves the
  // test at once and would otherwise leave the default action in place for the tests after it.
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(kind_name(got.error().kind),
            std::string(kind_name(TransportFailureKind::ConnectionReset)))
      << got.error().description;
}

TEST(Agent, ABodyCutShortOfItsLengthBreaksTheProtocol) {
  RawServer server([](RawConnection& connection) {
    connection.read_request();
    // Only 5 of the 100 declared bytes come before an orderly close, so the short body must be
    // neither taken as complete nor reported as a reset.
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
    connection.close();
  });
  auto agent = agent_with(settings_for_tests());
  expect_failure(fetch(*agent, get(server.url())), TransportFailureKind::ProtocolViolation);
}

TEST(Agent, StallsAndSlowBodiesEndAtTheOverallLimit) {
  const std::chrono::milliseconds limit = 600ms;
  // The three scripts stop at different stages: send itself times out in the first, reading the
  // body in the others. In the last one bytes keep coming, so no single wait is long and only a
  // limit over the whole exchange can end it.
  const std::pair<std::string, test_support::RawScript> cases[] = {
      {"before the headers",
       [](RawConnection& c) {
         c.read_request();
         c.stall(10s);
       }},
      {"in the body",
       [](RawConnection& c) {
         c.read_request();
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nabc");
         c.stall(10s);
       }},
      {"dribbled slower than the limit",
       [](RawConnection& c) {
         c.read_request();
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
         c.dribble(std::string(100, 'x'), 50ms);
       }},
  };
  for (const auto& [name, script] : cases) {
    SCOPED_TRACE(name);
    RawServer server(script);
    AgentSettings settings = settings_for_tests();
    settings.overall_timeout = limit;
    auto agent = agent_with(settings);
    const Timed timed;
    expect_failure(fetch(*agent, get(server.url())), TransportFailureKind::Timeout);
    timed.expect_within(limit);
  }
}

TEST(Agent, APerRequestLimitReplacesTheAgents) {
  RawServer server([](RawConnection& c) {
    c.read_request();
    c.stall(10s);
  });
  AgentSettings settings = settings_for_tests();
  // The agent's own limit is far beyond the 1800ms the check allows, so passing proves that the
  // request's 300ms was the one applied.
  settings.overall_timeout = 20s;
  auto agent = agent_with(settings);
  Request request = get(server.url());
  request.timeout = 300ms;
  const Timed timed;
  expect_failure(fetch(*agent, request), TransportFailureKind::Timeout);
  timed.expect_within(300ms);
}

TEST(Agent, AStalledTlsHandshakeIsAConnectTimeout) {
  // A server that accepts the connection but never speaks TLS.
  RawServer server([](RawConnection& c) { c.stall(10s); });
  AgentSettings settings = settings_for_tests(false);
  // TCP connects at once here, so the connect limit has to cover the TLS handshake too. The
  // overall limit lies well above 400ms plus the margin, so it cannot be what ended the request.
  settings.overall_timeout = 5s;
  settings.connect_timeout = 400ms;
  auto agent = agent_with(settings);
  const Timed timed;
  expect_failure(fetch(*agent, get("https://127.0.0.1:" + std::to_string(server.port()) + "/")),
                 TransportFailureKind::ConnectTimeout);
  timed.expect_within(400ms);
}

TEST(Agent, TlsIsVerifiedAgainstTheTrustGiven) {
  struct Case {
    std::string name;
    const test_support::CertAndKey* certificate;
    bool trust_test_ca;
    bool succeeds;
  };
  // The first and last rows use the same certificate and differ only in the trust, so the last one
  // fails for the missing root alone.
  const Case cases[] = {
      {"signed by the trusted test CA", &ca().server(), true, true},
      {"self-signed", &ca().self_signed(), true, false},
      {"for another name", &ca().other_name(), true, false},
      {"the test CA is not trusted by the system", &ca().server(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(keep_answering("secure"), c.certificate);
    AgentSettings settings = settings_for_tests(false);
    // Without a PEM the agent falls back to the system's roots, which do not include the test CA.
    if (!c.trust_test_ca) settings.trusted_ca_pem.reset();
    auto agent = agent_with(settings);
    const auto got = fetch(*agent, get(server.url("localhost") + "/"));
    if (c.succeeds) {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(got->second, "secure");
    } else {
      expect_failure(got, TransportFailureKind::Tls);
    }
  }
}

TEST(Agent, AHostOnlyTheHookKnowsIsReached) {
  RawServer server(keep_answering("hooked"), &ca().server());
  AgentSettings settings = settings_for_tests(false);
  std::atomic<int> asked{0};
  settings.connect_timeout = 2s;
  // The hook captures the counter and the server by reference; both are declared before the agent
  // and so outlive it.
  settings.resolver = [&](const std::string& host, std::uint16_t port,
                          std::chrono::milliseconds limit)
      -> std::expected<std::vector<std::string>, TransportFailure> {
    ++asked;
    // The hook is given the connect limit of 2s, not the overall limit of 3s.
    EXPECT_EQ(limit, 2s);
    if (host == "archive.test" && port == server.port()) {
      return std::vector<std::string>{"127.0.0.1"};
    }
    return std::unexpected(
        TransportFailure{TransportFailureKind::HostNotFound, "risoluzione del nome: " + host});
  };
  auto agent = agent_with(settings);
  const auto got =
      fetch(*agent, get("https://archive.test:" + std::to_string(server.port()) + "/"));
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->second, "hooked");
  // Resolving through the hook must change only where the connection goes; the Host header still
  // carries the name, not 127.0.0.1.
  EXPECT_THAT(server.requests()[0], HasSubstr("\r\nHost: archive.test:"));
  expect_failure(fetch(*agent, get("https://unknown.test/")), TransportFailureKind::HostNotFound);
  // One call for each of the two requests: the unknown name was put to the hook as well, and its
  // failure came back with its kind.
  EXPECT_EQ(asked.load(), 2);
}

TEST(Agent, AnOversizeHeaderIsRefused) {
  RawServer server([](RawConnection& c) {
    c.read_request();
    // The value alone is as long as the whole header block may be, so the status line and the
    // header's name take the block over the bound.
    c.send("HTTP/1.1 200 OK\r\nX-Big: " + std::string(Agent::kMaxHeaderBytes, 'h') +
           "\r\nContent-Length: 0\r\n\r\n");
  });
  auto agent = agent_with(settings_for_tests());
  const auto got = fetch(*agent, get(server.url()));
  expect_failure(got, TransportFailureKind::Other);
  // Other covers many causes, so the text has to show that it was the header bound that ended the
  // request.
  if (!got) {
    EXPECT_THAT(got.error().description, HasSubstr("headers over"));
  }
}

TEST(Agent, ABodyOverItsLimitIsRefused) {
  RawServer server(keep_answering(std::string(5000, 'z')));
  auto agent = agent_with(settings_for_tests());
  // The limit is inclusive: a body of 5000 bytes fails at 4999 and passes at 5000.
  expect_failure(fetch(*agent, get(server.url()), 4999), TransportFailureKind::BodyTooLarge);
  EXPECT_THAT(fetch(*agent, get(server.url()), 5000), IsOk());
}

TEST(Agent, AShortUnreadRestIsDrainedAndALongOneClosesTheConnection) {
  RawServer server(keep_answering(std::string(1000, 's')));
  // 1 MiB is more than the 256 KiB buffered ahead and the 64 KiB drained put together, so the rest
  // can never count as short.
  RawServer large(keep_answering(std::string(Agent::kBufferBound * 4, 'l')));
  auto agent = agent_with(settings_for_tests());
  // Each Response is a temporary dropped unread at the end of its statement. Its 1000 bytes are
  // under the drain limit, so the same connection serves all three requests; in the second loop
  // each drop closes one.
  for (int i = 0; i < 3; ++i) ASSERT_THAT(agent->send(get(server.url())), IsOk());
  EXPECT_EQ(server.connections(), 1u);
  auto other = agent_with(settings_for_tests());
  for (int i = 0; i < 3; ++i) ASSERT_THAT(other->send(get(large.url())), IsOk());
  EXPECT_EQ(large.connections(), 3u);
}

TEST(Agent, PulledBytesEqualTheServedOnesForAnySizes) {
  // A body here costs a thousand runs of a cheap property.
  const int count = static_cast<int>(std::max<std::size_t>(
      1, testing_support::runs_from_env("VELUCARTA_PROPERTY_RUNS", 25000) / 1000));
  // The fixed seed repeats the same sizes and bytes in every run. Only the test's own thread draws
  // from the generator; the server's threads just read the finished bodies.
  std::mt19937 random(777);
  std::vector<std::string> bodies;
  for (int i = 0; i < count; ++i) {
    // The first body is a single byte; the others range from 0 to 786431 bytes, so both empty
    // bodies and ones far beyond the buffer bound can occur.
    const std::size_t size = i == 0 ? 1 : random() % (Agent::kBufferBound * 3);
    std::string body(size, '\0');
    for (char& c : body) c = static_cast<char>(random());
    bodies.push_back(std::move(body));
  }
  std::atomic<std::size_t> next{0};
  RawServer server([&](RawConnection& c) {
    while (!c.read_request(2s).empty()) {
      // The client sends one request at a time, so the request numbered i gets bodies[i]. The
      // counter is atomic because each connection has its own thread.
      if (!c.send(answer("200 OK", bodies[next++ % bodies.size()]))) return;
    }
  });
  auto agent = agent_with(settings_for_tests());
  for (int i = 0; i < count; ++i) {
    auto response = agent->send(get(server.url()));
    ASSERT_THAT(response, IsOk());
    std::string pulled;
    // The buffer is larger than the bound, so some reads ask for more than the transfer ever holds
    // ready.
    std::vector<char> buffer(Agent::kBufferBound + 1000);
    for (;;) {
      const std::size_t capacity = 1 + random() % buffer.size();
      auto n = response->read(buffer.data(), capacity);
      ASSERT_THAT(n, IsOk());
      // A read of 0 bytes is the end of the body; capacity is at least 1, so it cannot come from
      // an empty request.
      if (*n == 0) break;
      pulled.append(buffer.data(), *n);
      // A slow reader now and then lets the transfer fill its buffer and pause.
      if (random() % 8 == 0) std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(pulled.size(), bodies[static_cast<std::size_t>(i)].size()) << "case " << i;
    // Compared as a bool because ASSERT_EQ would print both bodies, up to hundreds of kilobytes of
    // random bytes, on a mismatch.
    ASSERT_TRUE(pulled == bodies[static_cast<std::size_t>(i)]) << "case " << i;
  }
}

TEST(Agent, EightThreadsShareAboutEightConnections) {
  RawServer server(keep_answering("x"));
  auto agent = agent_with(settings_for_tests());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        // The threads only count failures, and the test's thread judges the total after joining
        // them.
        if (!fetch(*agent, get(server.url())).has_value()) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GE(server.connections(), 1u);
  // Each thread holds at most one slot at a time, so no more than eight are in use at once, and
  // the agent keeps up to eight idle ones. The 200 requests therefore have no need of a ninth
  // connection.
  EXPECT_LE(server.connections(), 8u);
  EXPECT_EQ(agent->connections_opened(), server.connections());
}

TEST(Agent, ARequestKeepsItsAgentAfterTheOwnerLetsGo) {
  RawServer server(keep_answering("kept"));
  auto agent = agent_with(settings_for_tests());
  auto response = agent->send(get(server.url()));
  ASSERT_THAT(response, IsOk());
  // From here the response's own shared_ptr is the only owner of the agent; the body must still be
  // readable through it.
  agent.reset();
  const auto body = response->read_all(100);
  ASSERT_THAT(body, IsOk());
  EXPECT_EQ(*body, "kept");
}

TEST(Agent, TunnelsThroughAConnectProxyWithBasicCredentials) {
  RawServer server(keep_answering("tunnelled"), &ca().server());
  ConnectProxy proxy(proxy_options(200, "user:pa ss"));
  AgentSettings settings = settings_for_tests(false);
  // The URL carries the space as %20 while the proxy expects it plain, so the agent has to decode
  // the credentials before it sends them.
  settings.proxy_url = proxy.url("user:pa%20ss");
  auto agent = agent_with(settings);
  const auto got = fetch(*agent, get(server.url("localhost") + "/t"));
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->second, "tunnelled");
  EXPECT_EQ(proxy.tunnels(), 1u);
  // A single CONNECT shows that the credentials went with the first one, not after a 407 had asked
  // for them.
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_THAT(proxy.requests()[0],
              StartsWith("CONNECT localhost:" + std::to_string(server.port()) + " HTTP/1.1\r\n"));
}

TEST(Agent, AProxyThatRefusesTheTunnelIsTold) {
  RawServer server(keep_answering("never"), &ca().server());
  struct Case {
    ConnectProxyOptions options;
    std::string user_info;
    std::string status;
    TransportFailureKind kind;
  };
  // This proxy expects the right password but refuses a wrong one with 401 where the others use
  // 407.
  ConnectProxyOptions answering_401 = proxy_options(200, "user:right");
  answering_401.refused = 401;
  const Case cases[] = {
      {proxy_options(407), "", " 407", TransportFailureKind::ProxyAuthRequired},
      {proxy_options(200, "user:right"), "user:wrong", " 407",
       TransportFailureKind::ProxyAuthRequired},
      // As some proxies answer a wrong password: the server was never reached, so the 401 is the
      // proxy's.
      {answering_401, "user:wrong", " 401", TransportFailureKind::ProxyAuthRequired},
      {proxy_options(401), "", " 401", TransportFailureKind::ProxyAuthRequired},
      {proxy_options(403), "", " 403", TransportFailureKind::ProxyTunnelRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status + " " + c.user_info);
    ConnectProxy proxy(c.options);
    AgentSettings settings = settings_for_tests(false);
    settings.proxy_url = proxy.url(c.user_info);
    auto agent = agent_with(settings);
    const auto got = fetch(*agent, get(server.url("localhost") + "/"));
    expect_failure(got, c.kind);
    if (!got) {
      EXPECT_THAT(got.error().description, HasSubstr(c.status));
      // The password given must not appear in the text, which may end up in a log or in front of a
      // user.
      EXPECT_THAT(got.error().description, Not(HasSubstr("wrong")));
    }
    EXPECT_EQ(proxy.tunnels(), 0u);
  }
  // Checked once after all rows: whatever the proxy answered, the client never went around it to
  // the server.
  EXPECT_EQ(server.connections(), 0u);
}

TEST(Agent, AnHttpsProxyIsVerifiedToo) {
  RawServer server(keep_answering("via tls proxy"), &ca().server());
  ConnectProxy trusted(proxy_options(200, std::nullopt, &ca().server()));
  ConnectProxy untrusted(proxy_options(200, std::nullopt, &ca().self_signed()));
  AgentSettings settings = settings_for_tests(false);
  settings.proxy_url = trusted.url();
  // The agent is a temporary that lives until the end of this statement, long enough because fetch
  // returns the body as a copy. It took a copy of the settings too, so changing them below does
  // not affect it.
  const auto got = fetch(*agent_with(settings), get(server.url("localhost") + "/"));
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->second, "via tls proxy");
  settings.proxy_url = untrusted.url();
  // The server and its certificate are those that just worked, so the TLS failure can only come
  // from the proxy's self-signed one.
  expect_failure(fetch(*agent_with(settings), get(server.url("localhost") + "/")),
                 TransportFailureKind::Tls);
}

TEST(ProxyUrlProblem, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"http://p:3128", true}, {"https://u:p@[::1]:8443", true},
      {"http://p", true},      {"socks5://p:1080", false},
      {"http://", false},      {"p:3128", false},
      {"http://p:0", false},
  };
  for (const auto& [url, usable] : cases) {
    // The function returns a problem, so no value means usable. A missing port is accepted, but
    // port 0, an empty host and a missing scheme are not.
    EXPECT_EQ(!proxy_url_problem(url).has_value(), usable) << url;
  }
  // Creating an agent must apply the same rule, so that a bad proxy is refused up front and not at
  // the first request.
  AgentSettings socks;
  socks.proxy_url = "socks5://p:1";
  EXPECT_FALSE(Agent::create(socks).has_value());
}

TEST(Classify, KindsLoopbackCannotMake) {
  struct Case {
    CurlOutcome outcome;
    TransportFailureKind kind;
  };
  // These outcomes are built by hand and given to classify directly. For a failed connect the
  // errno picks the kind, with ConnectionFailed when there is none; a timeout counts as
  // ResolveTimeout while the name is unresolved and here as ConnectTimeout once it is.
  const Case cases[] = {
      {outcome(CURLE_COULDNT_CONNECT, EHOSTUNREACH), TransportFailureKind::HostUnreachable},
      {outcome(CURLE_COULDNT_CONNECT, ENETUNREACH), TransportFailureKind::NetworkUnreachable},
      {outcome(CURLE_COULDNT_CONNECT, EADDRNOTAVAIL), TransportFailureKind::AddressNotAvailable},
      {outcome(CURLE_COULDNT_CONNECT, ENETDOWN), TransportFailureKind::NetworkDown},
      {outcome(CURLE_COULDNT_CONNECT), TransportFailureKind::ConnectionFailed},
      {outcome(CURLE_RECV_ERROR, ECONNABORTED), TransportFailureKind::ConnectionAborted},
      {outcome(CURLE_OPERATION_TIMEDOUT, 0, 0, false), TransportFailureKind::ResolveTimeout},
      {outcome(CURLE_OPERATION_TIMEDOUT), TransportFailureKind::ConnectTimeout},
      {outcome(CURLE_COULDNT_RESOLVE_HOST), TransportFailureKind::HostNotFound},
      {outcome(CURLE_COULDNT_RESOLVE_PROXY), TransportFailureKind::HostNotFound},
      {outcome(CURLE_RECV_ERROR, 0, 407, true, true), TransportFailureKind::ProxyAuthRequired},
      {outcome(CURLE_RECV_ERROR, 0, 401, true, true), TransportFailureKind::ProxyAuthRequired},
      {outcome(CURLE_RECV_ERROR, 0, 403, true, true), TransportFailureKind::ProxyTunnelRefused},
      // Without a proxy a 401 is the server's answer, never a tunnel's.
      {outcome(CURLE_RECV_ERROR, 0, 401, true, false), TransportFailureKind::Other},
      {outcome(CURLE_TOO_MANY_REDIRECTS), TransportFailureKind::Other},
  };
  for (const Case& c : cases) {
    const TransportFailure failure = classify(c.outcome);
    EXPECT_EQ(kind_name(failure.kind), std::string(kind_name(c.kind))) << failure.description;
    if (failure.is_timeout()) {
      EXPECT_THAT(failure.description, HasSubstr("timeout"));
    }
  }
}

}  // namespace transport_agent_tsan_test
}  // namespace
}  // namespace http::transport
