// The HTTP agent every request of the client goes through: HTTP/1.1 over libcurl, TLS always
// verified (peer and host name, towards the server and an HTTPS proxy), no redirect followed, a
// 4xx or 5xx an ordinary answer. An agent serves one origin through one optional proxy; it is
// shared by std::shared_ptr, so a request keeps the agent it started with after its owner has
// replaced it.
//
// libcurl does not support one connection cache shared by concurrent threads, so an agent is a
// pool of slots, each a multi handle with one easy handle that keeps its connection between
// requests. A request checks a slot out (one with a live connection first), drives it on the
// caller's thread, and returns it when its answer is done. TLS sessions are shared between the
// slots. The answer is pulled: send returns at the final status line and headers, and the body is
// read while it arrives; what the reader has not taken yet is buffered up to a bound, after which
// the transfer pauses.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/transport/low_speed.h"
#include "http/transport/transport_failure.h"
#include "protocol/json_text/byte_stream.h"

namespace http::transport {

// Gives the addresses (IP texts) of `host` for a direct connection, within `limit`.
using ResolverHook = std::function<std::expected<std::vector<std::string>, TransportFailure>(
    const std::string& host, std::uint16_t port, std::chrono::milliseconds limit)>;

struct AgentSettings {
  std::string user_agent;
  // The whole exchange, from sending to the end of the body, a slow reader included.
  std::chrono::milliseconds overall_timeout{60'000};
  // Connection set-up (and the hook's name resolution) when set.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // The stall rule, from sending to the end of the body, when set.
  std::optional<LowSpeedLimit> low_speed;
  // "http" is refused unless this is set; no other scheme is ever used.
  bool allow_plain_http = false;
  // The proxy's URL ("http://[user:password@]host:port" or "https://…"); none connects directly.
  std::optional<std::string> proxy_url;
  // Resolves names for direct connections; without it curl resolves them.
  ResolverHook resolver;
  // Trust: the system's roots when empty; otherwise this PEM certificate alone is trusted, for
  // the server and for an HTTPS proxy. Only tests set it.
  std::optional<std::string> trusted_ca_pem;
};

// Why `proxy_url` cannot be an agent's proxy (it must parse, have the scheme http or https, a
// host and a port from 1 to 65535); none when it can.
std::optional<std::string> proxy_url_problem(std::string_view proxy_url);

enum class Method : unsigned char { Get, Head, Delete, Post, Patch, Put };

struct Request {
  Method method = Method::Get;
  std::string url;
  // Sent in this order, after Host and User-Agent. Nothing else is added but Content-Length.
  std::vector<std::pair<std::string, std::string>> headers;
  // The body; not copied, so it must outlive the answer's reading.
  std::string_view body;
  // Replaces the agent's overall limit for this request.
  std::optional<std::chrono::milliseconds> timeout;
};

struct Header {
  std::string name;
  std::string value;  // the raw bytes, surrounding blanks removed
};

class Agent;
struct Slot;

// One answer; owned by the thread that sent the request. Dropping it unread drains a short rest
// (keeping the connection) or closes the connection.
class Response final : public protocol::json_text::ByteStream {
 public:
  Response(std::shared_ptr<Agent> agent, std::unique_ptr<Slot> slot);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) = delete;
  ~Response() override;

  std::uint16_t status() const;
  const std::vector<Header>& headers() const;
  // The first header of that name, in any letter case.
  std::optional<std::string_view> header(std::string_view name) const;
  // The length the answer declares, if it declares one.
  std::optional<std::uint64_t> content_length() const;

  std::expected<std::size_t, protocol::json_text::StreamError> read(char* buffer,
                                                                    std::size_t capacity) override;
  // Why the body stopped, after a failed read.
  const std::optional<TransportFailure>& body_failure() const;
  // The whole body, failing with BodyTooLarge past `limit` bytes.
  [[nodiscard]] std::expected<std::string, TransportFailure> read_all(std::size_t limit);
  // Ends the answer where the reader stopped: the rest of the body is not read, and its
  // connection is closed rather than kept for another request.
  void close_connection();

 private:
  std::shared_ptr<Agent> agent_;
  std::unique_ptr<Slot> slot_;
};

class Agent : public std::enable_shared_from_this<Agent> {
 public:
  // Idle slots kept; more are closed when they come back.
  static constexpr std::size_t kMaxIdleSlots = 8;
  // What a reader may leave unread and still have the connection kept.
  static constexpr std::size_t kDrainLimit = 64 * 1024;
  // What the transfer buffers ahead of the reader before it pauses.
  static constexpr std::size_t kBufferBound = 256 * 1024;
  // Total bytes of an answer's header block.
  static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

  // Fails when the proxy URL is not one an agent can use.
  [[nodiscard]] static std::expected<std::shared_ptr<Agent>, TransportFailure> create(
      AgentSettings settings);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Sends the request and waits for the final status line and headers.
  [[nodiscard]] std::expected<Response, TransportFailure> send(const Request& request);

  const AgentSettings& settings() const { return settings_; }

  // Connections opened so far by this agent's slots.
  std::size_t connections_opened() const;

 private:
  friend class Response;
  explicit Agent(AgentSettings settings);
  std::unique_ptr<Slot> check_out();
  void check_in(std::unique_ptr<Slot> slot);
  void finish(Slot& slot);

  AgentSettings settings_;
  struct Share;
  std::unique_ptr<Share> share_;
  mutable std::mutex slots_mutex_;  // guards idle_ and connections_opened_
  std::vector<std::unique_ptr<Slot>> idle_;
  std::size_t connections_opened_ = 0;
};

}  // namespace http::transport
