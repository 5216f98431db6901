// The request machinery every client of the archive server shares: the validated base address
// of the sync API, the proxy router that hands out agents built with the client's fixed
// settings, the rule that turns path segments into an endpoint URL, and the optional pacing that
// spaces requests apart.
//
// An endpoint's segments are identifiers that come from the server or the state database, so
// each one is encoded on its own (every byte but the unreserved characters as %XX) and one that
// is empty, "." or ".." is refused: servers normalise dot segments, and a node id ".." must not
// turn a request for one node into one for its collection.
//
// Shared by reference between every thread of its account; the pacing lock is held through the
// pacing sleep, so concurrent callers leave one interval apart in the order they took it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/core/client_config.h"
#include "http/proxy/router.h"
#include "http/transport/agent.h"
#include "http/url.h"
#include "protocol/client_error.h"

namespace http {

inline constexpr std::string_view kApiPath = "/api/sync/v1";

// The base URL of the sync API for an address the user typed: trimmed, https (or http towards
// the local host with allow_plain_http), no user information, query or fragment, trailing
// slashes dropped and kApiPath appended. Fails with Protocol "indirizzo non valido" or
// "insecure: serve https".
[[nodiscard]] std::expected<Url, protocol::ClientError> validate_server_url(
    std::string_view address, const HttpClientConfig& config);

// Whether `url` may be used under `config`: "https", or "http" with allow_plain_http towards
// "localhost" or "127.0.0.1".
bool scheme_allowed(const Url& url, const HttpClientConfig& config);

// One path segment: unreserved characters (A-Z a-z 0-9 - . _ ~) as they are, every other byte
// as %XX.
std::string encode_segment(std::string_view segment);

class HttpCore {
 public:
  // With ClientEnvironment::system().
  [[nodiscard]] static std::expected<std::unique_ptr<HttpCore>, protocol::ClientError> new_(
      std::string_view address, HttpClientConfig config);
  [[nodiscard]] static std::expected<std::unique_ptr<HttpCore>, protocol::ClientError> new_(
      std::string_view address, HttpClientConfig config, ClientEnvironment environment);

  // The transport settings of an agent for `proxy_url` (none: direct, resolving through the
  // environment's resolver).
  static transport::AgentSettings agent_settings(const HttpClientConfig& config,
                                                 const std::optional<std::string>& proxy_url,
                                                 const ClientEnvironment& environment);
  [[nodiscard]] static std::expected<std::shared_ptr<transport::Agent>, transport::TransportFailure>
  build_agent(const HttpClientConfig& config, const std::optional<std::string>& proxy_url,
              const ClientEnvironment& environment);
  // The builder a router of this config calls.
  static AgentBuilder agent_builder(HttpClientConfig config, ClientEnvironment environment);

  const Url& base_url() const { return base_url_; }
  const HttpClientConfig& config() const { return config_; }
  ProxyRouter& router() { return *router_; }
  platform::Clock& clock() { return *clock_; }

  // The base URL with each segment appended; Protocol "indirizzo: segmento di percorso non
  // valido" for an empty, "." or ".." segment.
  [[nodiscard]] std::expected<std::string, protocol::ClientError> endpoint_url(
      std::span<const std::string_view> segments) const;
  [[nodiscard]] std::expected<std::string, protocol::ClientError> endpoint_url(
      std::initializer_list<std::string_view> segments) const {
    return endpoint_url(std::span<const std::string_view>(segments.begin(), segments.size()));
  }

  // Called once before each request is sent; waits until min_request_interval has passed since
  // the previous paced request started.
  void pace_request();

  // Paces `request` and sends it through the router's current agent; a transport failure is
  // reported to the router (which may move to its next proxy entry), then mapped. The request's
  // body must outlive the answer's reading.
  [[nodiscard]] std::expected<transport::Response, protocol::ClientError> send(
      const transport::Request& request);

 private:
  HttpCore(Url base_url, HttpClientConfig config, std::shared_ptr<platform::Clock> clock,
           std::unique_ptr<ProxyRouter> router);

  const Url base_url_;
  const HttpClientConfig config_;
  const std::shared_ptr<platform::Clock> clock_;
  const std::unique_ptr<ProxyRouter> router_;
  std::mutex pacing_mutex_;  // guards last_paced_ms_
  std::optional<std::uint64_t> last_paced_ms_;
};

}  // namespace http
