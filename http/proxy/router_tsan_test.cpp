/*
 * Runs the router against real loopback sockets, with a manual clock for the retry interval and a
 * system source that counts its reads. RouterFixture wires these together, and its builder notes
 * each proxy URL it is asked for, so a test can tell which entries were tried from the built list,
 * the generation and the captured log lines. Failures come either from real requests through
 * send_once or are handed straight to report_failure when only the router's reaction matters.
 */
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http/core/answers.h"
#include "http/proxy/decide_test_support.h"
#include "http/proxy/router.h"
#include "testing/expected_matchers.h"
#include "testing/manual_clock.h"
#include "testing/servers/raw_server.h"
#include "testing/test_ca.h"

namespace http {
namespace {
namespace proxy_router_tsan_test {

using namespace std::chrono_literals;
using proxy::ProxyEntry;
using proxy::ProxySetting;
using proxy::SystemProxyAnswer;
using proxy::proxy_test::CountingSystem;
using proxy::proxy_test::LogCapture;
using proxy::proxy_test::url_of;
using test_support::ConnectProxy;
using test_support::ConnectProxyOptions;
using test_support::ManualClock;
using test_support::RawConnection;
using test_support::RawServer;
using test_support::TestCa;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;
using testing_support::IsOk;
using transport::Agent;
using transport::AgentSettings;
using transport::TransportFailure;
using transport::TransportFailureKind;

// Made once on first use and deliberately never deleted, so every fixture trusts the same
// authority and no destructor runs at exit while something may still refer to it.
const TestCa& ca() {
  static const TestCa* const made = new TestCa;
  return *made;
}

// A port on loopback that nothing listens on.
std::uint16_t closed_port() {
  // The address keeps port 0, so bind lets the kernel pick a free port and getsockname reads it
  // back. The socket never listens and is closed before returning, so a later connection to that
  // port is refused.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// A router for "https://archive.test:PORT" over the given system entries. Direct agents reach
// archive.test on loopback through a resolver hook; the builder records every proxy it is asked
// for ("" for none).
struct RouterFixture {
  // The router is created in the body, once the sources are filled in, because new_ decides and
  // calls the builder at once. The first entry of built therefore dates from construction.
  explicit RouterFixture(std::vector<ProxyEntry> entries, std::uint16_t server_port)
      : system(std::make_shared<CountingSystem>(std::move(entries))),
        base(url_of("https://archive.test:" + std::to_string(server_port) + "/api/sync/v1")) {
    sources.system = system;
    sources.env = std::make_shared<proxy::proxy_test::MapEnv>(std::map<std::string, std::string>{});
    sources.system_time_limit = 5s;
    sources.cache = &cache;
    router = ProxyRouter::new_(base, ProxySetting::system(), builder(), sources, clock);
  }

  AgentBuilder builder() {
    // The function captures this, so the fixture must stay at its address for as long as the
    // router lives. Its mutex member already rules out copying and moving.
    return [this](const std::optional<std::string>& proxy_url)
               -> std::expected<std::shared_ptr<Agent>, TransportFailure> {
      {
        // Held just for the note, not while the agent is created. The lock is needed because
        // report_failure runs the builder on whichever thread reports first.
        const std::lock_guard lock(built_mutex);
        built.push_back(proxy_url.value_or(""));
      }
      AgentSettings settings;
      settings.user_agent = "Velucarta/test (linux)";
      settings.overall_timeout = 5s;
      settings.connect_timeout = 2s;
      settings.trusted_ca_pem = ca().ca_pem();
      settings.proxy_url = proxy_url;
      // Any host name resolves to loopback, so archive.test needs no DNS and a direct agent ends
      // up at the test's own port.
      settings.resolver = [](const std::string&, std::uint16_t, std::chrono::milliseconds)
          -> std::expected<std::vector<std::string>, TransportFailure> {
        return std::vector<std::string>{"127.0.0.1"};
      };
      return Agent::create(std::move(settings));
    };
  }

  // Sends one GET through the current agent; the failure, if any, is reported.
  std::optional<TransportFailure> send_once() {
    // Agent and generation are taken together, so the report below is tied to the agent that
    // carried the request, even if the router has switched in the meantime.
    const RoutedAgent routed = router->current_agent();
    transport::Request request;
    request.url = base.text();
    auto response = routed.agent->send(request);
    if (response) return std::nullopt;
    router->report_failure(routed.generation, response.error());
    return response.error();
  }

  std::vector<std::string> built_so_far() {
    const std::lock_guard lock(built_mutex);
    return built;
  }

  // Member order matters here. The log comes first so that it also captures the lines written
  // while the router is being built.
  LogCapture log;
  ProxySources sources;
  // Must precede the cache, whose initializer dereferences this pointer.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(5'000'000);
  proxy::DecisionCache cache{*clock};
  std::shared_ptr<CountingSystem> system;
  Url base;
  std::mutex built_mutex;  // guards built
  std::vector<std::string> built;
  // Declared last, so it is destroyed first, while the cache it refers to and the state its
  // builder writes to still exist.
  std::unique_ptr<ProxyRouter> router;
};

std::string proxy_text(std::uint16_t port) { return "PROXY 127.0.0.1:" + std::to_string(port); }
std::string proxy_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

TEST(ProxyRouter, RefusedConnectionsWalkDownTheListThenDecideAfreshAfterAMinute) {
  // All three ports are closed, the server's too, so the direct entry at the end of the list is
  // refused just like both proxies.
  const std::uint16_t a = closed_port(), b = closed_port(), server = closed_port();
  RouterFixture f({ProxyEntry::proxy("127.0.0.1", a, false),
                   ProxyEntry::proxy("127.0.0.1", b, false), ProxyEntry::direct()},
                  server);
  // Only the first entry has an agent so far; later ones are built when the router reaches them.
  EXPECT_THAT(f.built_so_far(), ElementsAre(proxy_url(a)));
  EXPECT_EQ(f.router->current_agent().generation, 0u);

  const std::string host = "proxy per archive.test: ";
  auto failure = f.send_once();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, TransportFailureKind::ConnectionRefused) << failure->description;
  EXPECT_THAT(f.log.take(), ElementsAre(host + proxy_text(a) + " non raggiungibile, si passa a " +
                                        proxy_text(b)));
  EXPECT_EQ(f.router->current_agent().generation, 1u);

  ASSERT_TRUE(f.send_once().has_value());
  EXPECT_THAT(f.log.take(),
              ElementsAre(host + proxy_text(b) + " non raggiungibile, si passa a DIRECT"));
  // The time passes after the choice and before the last entry fails, so the log must report what
  // is left of the interval: 60000 - 1500 = 58500 ms, shown as 58 s.
  f.clock->advance(1'500);
  failure = f.send_once();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, TransportFailureKind::ConnectionRefused) << failure->description;
  EXPECT_THAT(f.log.take(),
              ElementsAre(host + "DIRECT non raggiungibile, voci esaurite: nuova scelta "
                                 "fra 58 s"));
  EXPECT_TRUE(f.router->exhausted());
  // The third failure built nothing: the empty string is the direct agent from the second switch.
  EXPECT_THAT(f.built_so_far(), ElementsAre(proxy_url(a), proxy_url(b), ""));

  // Exhausted: further failures change nothing, and the last agent stays.
  const RoutedAgent last = f.router->current_agent();
  // Two switches and the report that used up the list each raised it by one, although that last
  // step kept the agent.
  EXPECT_EQ(last.generation, 3u);
  ASSERT_TRUE(f.send_once().has_value());
  EXPECT_THAT(f.log.take(), IsEmpty());
  EXPECT_EQ(f.router->current_agent().agent, last.agent);

  // Another client stores a fresh decision for the same origin; the router's new choice must
  // still ask the system.
  f.clock->advance(30'000);
  (void)proxy::decide_cached(f.cache, f.sources.resolver_for(ProxySetting::system()), f.base, true,
                             true);
  // One read came from the fixture's construction, the other from the forced decision just above.
  EXPECT_EQ(f.system->reads.load(), 2);
  // Brings the time since the choice to 1500 + 30000 + 28499 = 59999 ms, one short of the
  // interval, so the old agent must still be handed out. The next millisecond completes it.
  f.clock->advance(28'499);
  EXPECT_EQ(f.router->current_agent().agent, last.agent);
  f.clock->advance(1);
  const RoutedAgent fresh = f.router->current_agent();
  // A third read shows that the router did not settle for the decision stored 28.5 s earlier.
  EXPECT_EQ(f.system->reads.load(), 3);
  EXPECT_EQ(fresh.generation, 4u);
  EXPECT_NE(fresh.agent, last.agent);
  EXPECT_FALSE(f.router->exhausted());
  // The new choice starts again at the first entry. Its port is still closed, but choosing an
  // entry does not test whether it can be reached.
  EXPECT_THAT(f.built_so_far(), ElementsAre(proxy_url(a), proxy_url(b), "", proxy_url(a)));
}

// With one entry there is nothing after index 0, so a single failure ends the list. The clock has
// not moved since the choice, hence the full 60 s in the log, and no second agent is built.
TEST(ProxyRouter, ADirectOnlyDecisionIsExhaustedByOneFailure) {
  RouterFixture f({ProxyEntry::direct()}, closed_port());
  ASSERT_TRUE(f.send_once().has_value());
  EXPECT_THAT(f.log.take(),
              ElementsAre("proxy per archive.test: DIRECT non raggiungibile, voci esaurite: "
                          "nuova scelta fra 60 s"));
  EXPECT_TRUE(f.router->exhausted());
  EXPECT_THAT(f.built_so_far(), ElementsAre(""));
}

// Eight threads report the same generation 0. The first report to get the mutex switches to the
// direct entry and raises the generation to 1, and the other seven are then stale. If a second one
// counted, the two-entry list would be used up and the router exhausted.
TEST(ProxyRouter, FailuresOnOneAgentSwitchOnce) {
  RouterFixture f({ProxyEntry::proxy("127.0.0.1", closed_port(), false), ProxyEntry::direct()},
                  closed_port());
  const RoutedAgent first = f.router->current_agent();
  const TransportFailure refused{TransportFailureKind::ConnectionRefused, "refused"};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // The generation comes from the agent fetched before the threads started, as with requests
      // that were all under way on it.
      f.router->report_failure(first.generation, refused);
      (void)f.router->current_agent();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(f.log.take().size(), 1u);
  EXPECT_EQ(f.router->current_agent().generation, 1u);
  EXPECT_FALSE(f.router->exhausted());
  EXPECT_EQ(f.built_so_far().size(), 2u);
}

// Checks each kind twice: against switches_entry alone, then through a router, where a switch must
// show as a new generation and a second agent.
TEST(ProxyRouter, OnlyFailuresThatCannotReachProxyOrServerSwitch) {
  struct Case {
    TransportFailureKind kind;
    std::string description;
    bool switches;
  };
  // The kind decides, not the text: the first two rows have almost the same description but
  // opposite results. The timeouts differ as well, since resolving and connecting switch while the
  // general Timeout does not.
  const Case cases[] = {
      {TransportFailureKind::ProxyTunnelRefused, "proxy tunnel refused: response 403", true},
      {TransportFailureKind::ProxyAuthRequired, "proxy tunnel refused: response 407", false},
      {TransportFailureKind::Tls, "certificate", false},
      {TransportFailureKind::ConnectionRefused, "", true},
      {TransportFailureKind::ConnectionReset, "", true},
      {TransportFailureKind::ConnectionAborted, "", true},
      {TransportFailureKind::HostUnreachable, "", true},
      {TransportFailureKind::NetworkUnreachable, "", true},
      {TransportFailureKind::AddressNotAvailable, "", false},
      {TransportFailureKind::NetworkDown, "", false},
      {TransportFailureKind::ResolveTimeout, "timeout", true},
      {TransportFailureKind::ConnectTimeout, "timeout", true},
      {TransportFailureKind::Timeout, "timeout", false},
      {TransportFailureKind::HostNotFound, "", true},
      {TransportFailureKind::ConnectionFailed, "", true},
      {TransportFailureKind::Url, "", false},
      {TransportFailureKind::ProtocolViolation, "", false},
      {TransportFailureKind::Insecure, "", false},
      {TransportFailureKind::BodyTooLarge, "", false},
      {TransportFailureKind::Other, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(transport::kind_name(c.kind) + (" " + c.description));
    const TransportFailure failure{c.kind, c.description};
    EXPECT_EQ(ProxyRouter::switches_entry(failure), c.switches);
    // No request is sent to these ports; the failure goes straight to the router. The direct entry
    // gives a switch somewhere to go.
    RouterFixture f({ProxyEntry::proxy("127.0.0.1", 9, false), ProxyEntry::direct()}, 9);
    f.router->report_failure(0, failure);
    // Generation 0 is that of the first agent, so the report is never stale and the outcome
    // depends on the kind alone.
    EXPECT_EQ(f.router->current_agent().generation, c.switches ? 1u : 0u);
    EXPECT_EQ(f.built_so_far().size(), c.switches ? 2u : 1u);
  }
}

// An authentication refusal must not move the router to the direct entry that follows, which would
// quietly bypass the proxy.
TEST(ProxyRouter, AProxyRefusingTheCredentialsIsLoggedAndKept) {
  RawServer server([](RawConnection& c) { c.stall(2s); }, &ca().server());
  // A proxy that asks for credentials, and one that answers wrong ones with 401 on CONNECT (the
  // server is never reached, so the 401 can only be the proxy's): the same refusal.
  for (const int refused : {407, 401}) {
    SCOPED_TRACE(refused);
    ConnectProxyOptions options;
    // The entry below sends a different password, so the proxy refuses the CONNECT with the status
    // under test.
    options.credentials = "user:right-secret";
    options.refused = refused;
    ConnectProxy proxy(options);
    RouterFixture f({ProxyEntry::proxy("127.0.0.1", proxy.port(), false, "user:hidden-secret"),
                     ProxyEntry::direct()},
                    server.port());
    const RoutedAgent before = f.router->current_agent();
    const auto failure = f.send_once();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, TransportFailureKind::ProxyAuthRequired);
    EXPECT_THAT(map_transport_error(*failure).detail(),
                StartsWith("proxy_auth_required: proxy tunnel refused: response " +
                           std::to_string(refused)));
    const auto lines = f.log.take();
    // The log text is fixed, so it says 407 even in the round where the proxy answered 401; the
    // real status is in the failure's description.
    EXPECT_THAT(lines, ElementsAre("proxy per archive.test: il proxy chiede l'autenticazione "
                                   "(407), non supportata"));
    EXPECT_EQ(f.router->current_agent().agent, before.agent);
    EXPECT_EQ(f.router->current_agent().generation, 0u);
    // The credentials went to the proxy as Basic, and nowhere into a text.
    ASSERT_FALSE(proxy.requests().empty());
    // Basic credentials are Base64, so the check looks for the scheme and not for the password.
    EXPECT_THAT(proxy.requests()[0], HasSubstr("Proxy-Authorization: Basic "));
    EXPECT_THAT(f.router->decision().summary(), Not(HasSubstr("hidden-secret")));
    EXPECT_THAT(failure->description, Not(HasSubstr("hidden-secret")));
  }
}

// The server was reached, so another entry would not help: a TLS failure must leave the router
// where it is. A wrong switch would show as generation 1 and a log line.
TEST(ProxyRouter, ACertificateFailureSwitchesNothing) {
  // The certificate is self-signed, not issued by the authority whose PEM the agents trust, so the
  // handshake fails.
  RawServer server([](RawConnection& c) { c.stall(2s); }, &ca().self_signed());
  RouterFixture f({ProxyEntry::direct(), ProxyEntry::direct()}, server.port());
  const auto failure = f.send_once();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, TransportFailureKind::Tls);
  EXPECT_THAT(f.log.take(), IsEmpty());
  EXPECT_EQ(f.router->current_agent().generation, 0u);
}

TEST(ProxyRouter, ARejectedEntryIsSkippedAtStartAndWhenSwitching) {
  const std::uint16_t a = closed_port();
  // Port 0 makes proxy_url_problem refuse the URL, which is why this entry never appears in the
  // built list below. It has credentials so that the log lines also prove they stay hidden.
  const ProxyEntry rejected = ProxyEntry::proxy("127.0.0.1", 0, false, "u:pw");
  {
    RouterFixture f({rejected, ProxyEntry::proxy("127.0.0.1", a, false), ProxyEntry::direct()},
                    closed_port());
    EXPECT_THAT(f.log.take(),
                ElementsAre("proxy per archive.test: voce saltata, proxy non valido (PROXY "
                            "127.0.0.1:0 (con credenziali))"));
    EXPECT_THAT(f.built_so_far(), ElementsAre(proxy_url(a)));
    // The router starts at index 1 with the direct entry still ahead of it, so skipping an entry
    // does not count as exhaustion.
    EXPECT_FALSE(f.router->exhausted());
  }
  {
    // The rejected entry now lies in the middle, so the switch goes from index 0 to index 2. The
    // skip is logged before the switch because build_from runs first and the router reports the
    // entry it found afterwards.
    RouterFixture f({ProxyEntry::proxy("127.0.0.1", a, false), rejected, ProxyEntry::direct()},
                    closed_port());
    ASSERT_TRUE(f.send_once().has_value());
    EXPECT_THAT(
        f.log.take(),
        ElementsAre(
            "proxy per archive.test: voce saltata, proxy non valido (PROXY 127.0.0.1:0 "
            "(con credenziali))",
            "proxy per archive.test: " + proxy_text(a) + " non raggiungibile, si passa a DIRECT"));
  }
  {
    // Nothing usable: a direct agent, exhausted from the start.
    RouterFixture f({rejected}, closed_port());
    // The first line is the decision's summary, "System" being the source name; the two longer
    // lists above expect no such line.
    EXPECT_THAT(f.log.take(),
                ElementsAre("proxy per archive.test: System: PROXY 127.0.0.1:0 (con credenziali)",
                            "proxy per archive.test: voce saltata, proxy non valido (PROXY "
                            "127.0.0.1:0 (con credenziali))"));
    // The direct agent comes from the fallback in choose, as the list itself has no direct entry.
    EXPECT_THAT(f.built_so_far(), ElementsAre(""));
    EXPECT_TRUE(f.router->exhausted());
  }
}

}  // namespace proxy_router_tsan_test
}  // namespace
}  // namespace http
