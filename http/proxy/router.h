// The proxy router of one client: it asks for the proxy decision of the client's base URL once,
// builds an agent for the first usable entry and hands that agent to every request. When a
// request could not reach its proxy or its server, the request reports it here and the router
// moves to the next usable entry; when none is left it keeps its last agent (exhausted) and
// decides afresh, bypassing the decision cache, on the first request 60 s after its last
// choice. Each agent serves exactly one entry, so a change of entry is a new agent with its own
// pool; requests keep the agent they got.
//
// Invariants, under the router's mutex: the index is that of the entry the agent was built for,
// or the number of entries when none could be used; exhausted holds whenever the index is past
// the last entry; the generation grows by one at every change of entry and every new decision,
// so reports for an older generation are late news and change nothing.
//
// Shared by every thread of its client. Proxy credentials reach the transport through the
// entry's client URL only; log lines show display texts, which never carry them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "http/proxy/decide.h"
#include "http/transport/agent.h"
#include "http/url.h"
#include "platform/clock.h"

namespace http {

// Where decisions come from, apart from the user's setting.
struct ProxySources {
  std::shared_ptr<const proxy::SystemProxySource> system;
  std::shared_ptr<const proxy::EnvReader> env;
  std::chrono::milliseconds system_time_limit{10'000};
  proxy::DecisionCache* cache = nullptr;

  // The machine's system configuration and environment, and the process-wide decision cache.
  static ProxySources of_system();
  proxy::ProxyResolver resolver_for(proxy::ProxySetting setting) const;
};

// Builds an agent for one proxy (its client URL, credentials included) or for none (direct).
using AgentBuilder =
    std::function<std::expected<std::shared_ptr<transport::Agent>, transport::TransportFailure>(
        const std::optional<std::string>& proxy_url)>;

struct RoutedAgent {
  std::shared_ptr<transport::Agent> agent;
  std::uint64_t generation = 0;
};

class ProxyRouter {
 public:
  static constexpr std::uint64_t kRetryIntervalMs = 60'000;

  // Decides (through the cache) and builds the first agent. `clock` times the retry interval.
  [[nodiscard]] static std::unique_ptr<ProxyRouter> new_(Url base, proxy::ProxySetting setting,
                                                         AgentBuilder builder, ProxySources sources,
                                                         std::shared_ptr<platform::Clock> clock);

  // The agent for the next request and its generation; an exhausted router past the retry
  // interval decides afresh first (other callers wait for it).
  RoutedAgent current_agent();

  // A request carried by the agent of `generation` failed with `failure`.
  void report_failure(std::uint64_t generation, const transport::TransportFailure& failure);

  // Whether `failure` means the proxy or the server could not be reached at all.
  static bool switches_entry(const transport::TransportFailure& failure);

  // For tests and diagnostics.
  bool exhausted() const;
  proxy::ProxyDecision decision() const;

 private:
  struct Built {
    std::size_t index;
    std::shared_ptr<transport::Agent> agent;
  };

  ProxyRouter(Url base, proxy::ProxyResolver resolver, AgentBuilder builder,
              proxy::DecisionCache& cache, std::shared_ptr<platform::Clock> clock);
  // The first usable entry at or after `start`, logging every entry it skips.
  std::optional<Built> build_from(const proxy::ProxyDecision& decision, std::size_t start) const;
  // A fresh decision and its first agent (direct when none is usable); under routing_mutex_.
  void choose(bool force);

  const Url base_;
  const proxy::ProxyResolver resolver_;
  const AgentBuilder builder_;
  proxy::DecisionCache& cache_;
  const std::shared_ptr<platform::Clock> clock_;

  mutable std::mutex routing_mutex_;  // guards everything below
  proxy::ProxyDecision decision_;
  std::uint64_t chosen_ms_ = 0;
  std::shared_ptr<transport::Agent> agent_;
  std::size_t index_ = 0;
  std::uint64_t generation_ = 0;
  bool exhausted_ = false;
};

}  // namespace http
