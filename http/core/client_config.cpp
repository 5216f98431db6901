/*
 * Builds a config from the three strings a client supplies, leaving other fields at their
 * defaults, and assembles an environment from the system's services.
 */
#include "http/core/client_config.h"

namespace http {

HttpClientConfig HttpClientConfig::new_(std::string client_version, std::string platform,
                                        std::string language) {
  HttpClientConfig config;
  config.client_version = std::move(client_version);
  config.platform = std::move(platform);
  config.language = std::move(language);
  return config;
}

ClientEnvironment ClientEnvironment::system() {
  // Initialised once even under concurrent callers, so these environments share one clock.
  static const auto clock = std::make_shared<platform::SystemClock>();
  ClientEnvironment environment;
  environment.clock = clock;
  environment.resolver = dns::CachingResolver::process_wide();
  environment.proxy_sources = ProxySources::of_system();
  return environment;
}

}  // namespace http
