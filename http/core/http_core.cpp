/*
 * Turns a typed address into the validated base URL of the API and sends requests through
 * whichever agent the proxy router currently holds. Creation validates first, so a bad address
 * builds no router; the router then gets a builder that makes an agent for a given proxy URL from
 * fixed settings. Callers form addresses with endpoint_url and pass requests to send, which paces,
 * picks the agent and reports a failure back to the router. The last pacing time is shared between
 * threads under pacing_mutex_.
 */
#include "http/core/http_core.h"

#include "http/core/answers.h"
#include "platform/check.h"
#include "platform/text/unicode.h"

namespace http {
namespace {

using protocol::ClientError;

constexpr const char* kInvalidAddress = "indirizzo non valido";
constexpr const char* kNeedsHttps = "insecure: serve https";

bool is_local_host(const std::string& host) { return host == "localhost" || host == "127.0.0.1"; }

// Uses ASCII ranges instead of std::isalnum, whose answer depends on the locale, so a byte above
// 0x7F is never taken as unreserved.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

bool scheme_allowed(const Url& url, const HttpClientConfig& config) {
  if (url.scheme() == "https") return true;
  return url.scheme() == "http" && config.allow_plain_http && is_local_host(url.host());
}

std::expected<Url, ClientError> validate_server_url(std::string_view address,
                                                    const HttpClientConfig& config) {
  const auto parsed = Url::parse(platform::unicode::trim_white_space(address));
  if (!parsed) return std::unexpected(ClientError::protocol(kInvalidAddress));
  if (!scheme_allowed(*parsed, config)) return std::unexpected(ClientError::protocol(kNeedsHttps));
  // An empty user name without a password passes, but a password is refused even when the user
  // name is empty.
  if ((parsed->user() && !parsed->user()->empty()) || parsed->password() ||
      parsed->host().empty()) {
    return std::unexpected(ClientError::protocol(kInvalidAddress));
  }
  std::string path = parsed->path();
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string base = parsed->scheme();
  base += "://";
  base += Url::host_for_url(parsed->host());
  if (parsed->port()) {
    base += ':';
    base += std::to_string(*parsed->port());
  }
  base += path;
  base += kApiPath;
  auto url = Url::parse(base);
  if (!url) return std::unexpected(ClientError::protocol(kInvalidAddress));
  return std::move(*url);
}

std::string encode_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (const char c : segment) {
    // Unsigned, so that the shift and mask below give indexes from 0 to 15 even where char is
    // signed. Byte 0xC3 gives 12 and 3, written as %C3.
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

HttpCore::HttpCore(Url base_url, HttpClientConfig config, std::shared_ptr<platform::Clock> clock,
                   std::unique_ptr<ProxyRouter> router)
    : base_url_(std::move(base_url)),
      config_(std::move(config)),
      clock_(std::move(clock)),
      router_(std::move(router)) {}

std::expected<std::unique_ptr<HttpCore>, ClientError> HttpCore::new_(std::string_view address,
                                                                     HttpClientConfig config) {
  return new_(address, std::move(config), ClientEnvironment::system());
}

std::expected<std::unique_ptr<HttpCore>, ClientError> HttpCore::new_(
    std::string_view address, HttpClientConfig config, ClientEnvironment environment) {
  CHECK(environment.clock != nullptr && environment.resolver != nullptr,
        "a client environment needs a clock and a resolver");
  auto base = validate_server_url(address, config);
  if (!base) return std::unexpected(std::move(base.error()));
  // Must come before the moves below: the router needs the base and the config while both are
  // still whole, and agent_builder takes its own copies.
  auto router = ProxyRouter::new_(*base, config.proxy, agent_builder(config, environment),
                                  environment.proxy_sources, environment.clock);
  return std::unique_ptr<HttpCore>(
      new HttpCore(std::move(*base), std::move(config), environment.clock, std::move(router)));
}

transport::AgentSettings HttpCore::agent_settings(const HttpClientConfig& config,
                                                  const std::optional<std::string>& proxy_url,
                                                  const ClientEnvironment& environment) {
  transport::AgentSettings settings;
  settings.user_agent = "Velucarta/" + config.client_version + " (" + config.platform + ")";
  settings.overall_timeout = config.request_timeout;
  settings.connect_timeout = config.connect_timeout;
  settings.low_speed = config.low_speed;
  settings.allow_plain_http = config.allow_plain_http;
  settings.proxy_url = proxy_url;
  // Through a proxy, the proxy resolves the server's name.
  if (!proxy_url) settings.resolver = environment.resolver->hook();
  settings.trusted_ca_pem = environment.trusted_ca_pem;
  return settings;
}

std::expected<std::shared_ptr<transport::Agent>, transport::TransportFailure> HttpCore::build_agent(
    const HttpClientConfig& config, const std::optional<std::string>& proxy_url,
    const ClientEnvironment& environment) {
  return transport::Agent::create(agent_settings(config, proxy_url, environment));
}

AgentBuilder HttpCore::agent_builder(HttpClientConfig config, ClientEnvironment environment) {
  // The captures are copies owned by the builder, so it can be called after the creating function
  // and its arguments are gone.
  return [config = std::move(config),
          environment = std::move(environment)](const std::optional<std::string>& proxy_url) {
    return build_agent(config, proxy_url, environment);
  };
}

std::expected<std::string, ClientError> HttpCore::endpoint_url(
    std::span<const std::string_view> segments) const {
  std::string url = base_url_.text();
  // Each segment brings its own slash, so one at the end of the base would be doubled.
  if (url.ends_with('/')) url.pop_back();
  for (const std::string_view segment : segments) {
    // Dots are unreserved and would pass through encode_segment unchanged, so these names have to
    // be caught by comparison before encoding.
    if (segment.empty() || segment == "." || segment == "..") {
      return std::unexpected(ClientError::protocol("indirizzo: segmento di percorso non valido"));
    }
    url += '/';
    url += encode_segment(segment);
  }
  return url;
}

void HttpCore::pace_request() {
  const auto interval = static_cast<std::uint64_t>(config_.min_request_interval.count());
  // Returns before taking the lock, so unpaced callers never wait for each other here.
  if (interval == 0) return;
  const std::lock_guard lock(pacing_mutex_);
  if (last_paced_ms_) {
    // The first request finds no stored time and does not wait. With an interval of 500 ms and 200
    // ms elapsed, the caller sleeps for 300 ms.
    const std::uint64_t elapsed = clock_->now_ms() - *last_paced_ms_;
    if (elapsed < interval) clock_->sleep(interval - elapsed);
  }
  // Read again after the sleep, so the next interval counts from when this request leaves and not
  // from when it arrived.
  last_paced_ms_ = clock_->now_ms();
}

std::expected<transport::Response, ClientError> HttpCore::send(const transport::Request& request) {
  pace_request();
  const RoutedAgent routed = router_->current_agent();
  auto answer = routed.agent->send(request);
  if (!answer) {
    // The generation says which agent failed, since another thread may have made the router move
    // on while this request was under way. The router gets the raw transport failure; the caller
    // gets the mapped one.
    router_->report_failure(routed.generation, answer.error());
    return std::expected<transport::Response, ClientError>(std::unexpect,
                                                           map_transport_error(answer.error()));
  }
  return std::move(*answer);
}

}  // namespace http
