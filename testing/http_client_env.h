// Client environments for tests of the server client: a resolver that sends every name to
// loopback, fixed proxy sources with a decision cache of their own, and a test CA as the only
// trust; on a manual clock (`TestEnvironment`) or on the machine's (`SystemClockEnvironment`,
// for tests whose threads wait in real time).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "http/core/client_config.h"
#include "http/proxy/decide_test_support.h"
#include "platform/clock.h"
#include "testing/manual_clock.h"
#include "testing/test_ca.h"

namespace http::core_test {

inline const test_support::TestCa& ca() {
  static const test_support::TestCa* const made = new test_support::TestCa;
  return *made;
}

// Every name to 127.0.0.1, no proxy, `ca_pem` as the only trust; `cache` must outlive every
// client built on the environment.
inline ClientEnvironment loopback_environment(
    std::shared_ptr<platform::Clock> clock, proxy::DecisionCache& cache, std::string ca_pem,
    proxy::SystemProxyAnswer system = proxy::SystemProxyAnswer::nothing_configured()) {
  ClientEnvironment environment;
  environment.clock = clock;
  environment.resolver = dns::CachingResolver::create(
      [](const std::string&) -> std::expected<dns::Addresses, dns::LookupFailure> {
        return dns::Addresses{"127.0.0.1"};
      },
      clock);
  environment.proxy_sources.system =
      std::make_shared<proxy::proxy_test::FixedSystem>(std::move(system));
  environment.proxy_sources.env =
      std::make_shared<proxy::proxy_test::MapEnv>(std::map<std::string, std::string>{});
  environment.proxy_sources.cache = &cache;
  environment.trusted_ca_pem = std::move(ca_pem);
  return environment;
}

struct TestEnvironment {
  std::shared_ptr<test_support::ManualClock> clock =
      std::make_shared<test_support::ManualClock>(1'000'000);
  proxy::DecisionCache cache{*clock};
  ClientEnvironment environment;

  explicit TestEnvironment(
      proxy::SystemProxyAnswer system = proxy::SystemProxyAnswer::nothing_configured())
      : environment(loopback_environment(clock, cache, ca().ca_pem(), std::move(system))) {}
};

// The same on the machine's clock, trusting `ca_pem`. Neither copied nor moved: the environment
// points at the cache.
struct SystemClockEnvironment {
  std::shared_ptr<platform::SystemClock> clock = std::make_shared<platform::SystemClock>();
  proxy::DecisionCache cache{*clock};
  ClientEnvironment environment;

  explicit SystemClockEnvironment(std::string ca_pem)
      : environment(loopback_environment(clock, cache, std::move(ca_pem))) {}
  SystemClockEnvironment(const SystemClockEnvironment&) = delete;
  SystemClockEnvironment& operator=(const SystemClockEnvironment&) = delete;
};

// An HTTP/1.1 answer with its Content-Length and the extra header lines given.
inline std::string answer(std::string_view status, std::string_view body,
                          std::string_view headers = "") {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + std::string(headers) + "\r\n" + std::string(body);
}

inline HttpClientConfig test_config() { return HttpClientConfig::new_("1.2.3", "Linux 6.1", "it"); }

}  // namespace http::core_test
