// The settings a client of the archive server is built with, and the seams behind them: the
// clock, the name resolver, where proxy decisions come from and which certificates are trusted.
// Product code takes ClientEnvironment::system(); tests build their own around a manual clock,
// fake proxy sources and the test CA, which nothing else can put in.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "http/dns/caching_resolver.h"
#include "http/proxy/proxy_entry.h"
#include "http/proxy/router.h"
#include "http/transport/low_speed.h"
#include "platform/clock.h"

namespace http {

// A plain value, copied wherever it is needed; callers may change fields after new_.
struct HttpClientConfig {
  std::string client_version;  // "X-Client-Version", and part of the User-Agent
  std::string platform;        // the User-Agent's part in parentheses
  std::string language;        // "Accept-Language"
  proxy::ProxySetting proxy = proxy::ProxySetting::none();
  // From sending to the end of the answer's body.
  std::chrono::milliseconds request_timeout{60'000};
  // Between the starts of two requests of one core; 0 paces nothing.
  std::chrono::milliseconds min_request_interval{0};
  // Name resolution and, separately, connection set-up, when set.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // The stall rule of every request, when set.
  std::optional<transport::LowSpeedLimit> low_speed;
  // "http" allowed, and then only towards the local host.
  bool allow_plain_http = false;

  static HttpClientConfig new_(std::string client_version, std::string platform,
                               std::string language);
};

struct ClientEnvironment {
  std::shared_ptr<platform::Clock> clock;
  std::shared_ptr<dns::CachingResolver> resolver;
  ProxySources proxy_sources;
  // None trusts the system's roots; only tests set a PEM certificate.
  std::optional<std::string> trusted_ca_pem;

  // The system clock, the process-wide resolver and decision cache, the desktop's proxy
  // configuration and the process environment, the system's trust store.
  static ClientEnvironment system();
};

}  // namespace http
