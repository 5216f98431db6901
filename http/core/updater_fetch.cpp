#include "http/core/updater_fetch.h"

#include "http/core/answers.h"
#include "http/core/http_core.h"
#include "http/proxy/router.h"

namespace http {

using protocol::ClientError;

std::expected<std::optional<std::string>, ClientError> fetch_for_updater(
    std::string_view url, const HttpClientConfig& config, std::size_t limit) {
  return fetch_for_updater(url, config, limit, ClientEnvironment::system());
}

std::expected<std::optional<std::string>, ClientError> fetch_for_updater(
    std::string_view url, const HttpClientConfig& config, std::size_t limit,
    const ClientEnvironment& environment) {
  auto parsed = Url::parse(url);
  if (!parsed) return std::unexpected(ClientError::protocol("indirizzo non valido"));
  if (!scheme_allowed(*parsed, config)) {
    return std::unexpected(ClientError::protocol("insecure: serve https"));
  }
  const auto router =
      ProxyRouter::new_(*parsed, config.proxy, HttpCore::agent_builder(config, environment),
                        environment.proxy_sources, environment.clock);
  const RoutedAgent routed = router->current_agent();
  transport::Request request;
  request.url = std::string(url);
  auto answer = routed.agent->send(request);
  if (!answer) {
    router->report_failure(routed.generation, answer.error());
    return std::unexpected(map_transport_error(answer.error()));
  }
  // The agent is this fetch's alone: a body left unread is not drained for a next request,
  // which from a server that keeps it coming would hold the fetch for its whole time limit.
  answer->close_connection();
  if (answer->status() == 200) {
    auto body = answer->read_all(limit);
    if (!body) return std::unexpected(map_transport_error(body.error()));
    return std::optional<std::string>(std::move(*body));
  }
  if (answer->status() == 404) return std::optional<std::string>();
  return std::unexpected(
      ClientError::network("HTTP " + std::to_string(answer->status()) + " da " + std::string(url)));
}

}  // namespace http
