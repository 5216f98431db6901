/*
 * Keeps one agent current for a base URL and moves down the decision's entries as failures are
 * reported. Construction decides and builds the first agent; a request then takes the agent with
 * its generation from current_agent and passes that generation back to report_failure, which
 * ignores it if the router has moved on. Both paths find the next entry through build_from.
 * Decision, index, agent, generation and exhausted flag change together under one mutex.
 */
#include "http/proxy/router.h"

#include "platform/check.h"

namespace http {
namespace {

using proxy::ProxyEntry;
using transport::TransportFailure;
using transport::TransportFailureKind;

}  // namespace

ProxySources ProxySources::of_system() {
  // The setting given here does not matter: only the resolver's system source, environment reader
  // and time limit are taken over, and resolver_for puts in the user's setting later.
  const proxy::ProxyResolver system =
      proxy::ProxyResolver::for_setting(proxy::ProxySetting::none());
  ProxySources sources;
  sources.system = system.system;
  sources.env = system.env;
  sources.system_time_limit = system.system_time_limit;
  sources.cache = &proxy::DecisionCache::process_wide();
  return sources;
}

proxy::ProxyResolver ProxySources::resolver_for(proxy::ProxySetting setting) const {
  proxy::ProxyResolver resolver;
  resolver.setting = std::move(setting);
  resolver.system = system;
  resolver.env = env;
  resolver.system_time_limit = system_time_limit;
  return resolver;
}

ProxyRouter::ProxyRouter(Url base, proxy::ProxyResolver resolver, AgentBuilder builder,
                         proxy::DecisionCache& cache, std::shared_ptr<platform::Clock> clock)
    : base_(std::move(base)),
      resolver_(std::move(resolver)),
      builder_(std::move(builder)),
      cache_(cache),
      clock_(std::move(clock)) {}

std::unique_ptr<ProxyRouter> ProxyRouter::new_(Url base, proxy::ProxySetting setting,
                                               AgentBuilder builder, ProxySources sources,
                                               std::shared_ptr<platform::Clock> clock) {
  CHECK(builder != nullptr && clock != nullptr, "a proxy router needs a builder and a clock");
  proxy::DecisionCache& cache =
      sources.cache != nullptr ? *sources.cache : proxy::DecisionCache::process_wide();
  std::unique_ptr<ProxyRouter> router(new ProxyRouter(std::move(base),
                                                      sources.resolver_for(std::move(setting)),
                                                      std::move(builder), cache, std::move(clock)));
  // No other thread knows the router yet, but choose expects the mutex to be held. The lock is
  // declared after the router, so it is released first if choose throws.
  const std::lock_guard lock(router->routing_mutex_);
  router->choose(false);
  return router;
}

std::optional<ProxyRouter::Built> ProxyRouter::build_from(const proxy::ProxyDecision& decision,
                                                          std::size_t start) const {
  // Works only on its arguments and the constant members, so the caller decides whether to adopt
  // the result. An empty result means that no entry from start onwards was usable, also when start
  // is already past the end.
  for (std::size_t index = start; index < decision.entries.size(); ++index) {
    const ProxyEntry& entry = decision.entries[index];
    std::string reason;
    switch (entry.kind) {
      case ProxyEntry::Kind::Direct: {
        auto agent = builder_(std::nullopt);
        CHECK(agent.has_value(), "a direct agent could not be built");
        return Built{index, std::move(*agent)};
      }
      case ProxyEntry::Kind::Proxy: {
        const std::string url = entry.client_url();
        // A URL with a known problem never reaches the builder. A builder error for a proxy is
        // treated the same way, as a skipped entry, whereas a direct agent has to succeed because
        // it is the last resort.
        if (!transport::proxy_url_problem(url)) {
          if (auto agent = builder_(url)) return Built{index, std::move(*agent)};
        }
        reason = "proxy non valido (" + entry.display_text() + ")";
        break;
      }
      case ProxyEntry::Kind::Unsupported:
        reason = "non supportato (" + entry.reason + ")";
        break;
    }
    proxy::log_message("proxy per " + base_.host() + ": voce saltata, " + reason);
  }
  return std::nullopt;
}

void ProxyRouter::choose(bool force) {
  // Leaves the generation alone: the first choice keeps 0, and current_agent raises it after a
  // later one.
  decision_ = proxy::decide_cached(cache_, resolver_, base_, true, force);
  if (auto built = build_from(decision_, 0)) {
    index_ = built->index;
    agent_ = std::move(built->agent);
  } else {
    auto agent = builder_(std::nullopt);
    CHECK(agent.has_value(), "a direct agent could not be built");
    agent_ = std::move(*agent);
    // One past the last entry marks that the agent belongs to none of them, which makes the router
    // exhausted from the start.
    index_ = decision_.entries.size();
  }
  exhausted_ = index_ >= decision_.entries.size();
  chosen_ms_ = clock_->now_ms();
}

RoutedAgent ProxyRouter::current_agent() {
  const std::lock_guard lock(routing_mutex_);
  // The interval runs from the last choice, not from the moment the entries ran out. Deciding
  // under the mutex lets one caller do the work while the others wait and then get the same new
  // agent.
  if (exhausted_ && clock_->now_ms() - chosen_ms_ >= kRetryIntervalMs) {
    choose(true);
    ++generation_;
  }
  return RoutedAgent{agent_, generation_};
}

bool ProxyRouter::switches_entry(const TransportFailure& failure) {
  switch (failure.kind) {
    case TransportFailureKind::ConnectionRefused:
    case TransportFailureKind::ConnectionReset:
    case TransportFailureKind::ConnectionAborted:
    case TransportFailureKind::HostUnreachable:
    case TransportFailureKind::NetworkUnreachable:
    case TransportFailureKind::ResolveTimeout:
    case TransportFailureKind::ConnectTimeout:
    case TransportFailureKind::HostNotFound:
    case TransportFailureKind::ConnectionFailed:
    // The proxy itself answered here but would not open the tunnel, so another entry may still get
    // through.
    case TransportFailureKind::ProxyTunnelRefused:
      return true;
    default:
      return false;
  }
}

void ProxyRouter::report_failure(std::uint64_t generation, const TransportFailure& failure) {
  // Handled before the lock because it changes no state: the entry stays in use and each such
  // failure is logged.
  if (failure.kind == TransportFailureKind::ProxyAuthRequired) {
    proxy::log_message("proxy per " + base_.host() +
                       ": il proxy chiede l'autenticazione (407), non supportata");
    return;
  }
  if (!switches_entry(failure)) return;
  const std::lock_guard lock(routing_mutex_);
  // Several requests can fail on the same agent. The first report raises the generation, so the
  // rest no longer match and cannot skip entries that were never tried.
  if (generation != generation_ || exhausted_) return;
  const std::string old_text =
      index_ < decision_.entries.size() ? decision_.entries[index_].display_text() : "";
  // Raised even if no entry is left: the agent then stays, but late reports for it are stale.
  ++generation_;
  if (auto built = build_from(decision_, index_ + 1)) {
    proxy::log_message("proxy per " + base_.host() + ": " + old_text +
                       " non raggiungibile, si passa a " +
                       decision_.entries[built->index].display_text());
    index_ = built->index;
    agent_ = std::move(built->agent);
    return;
  }
  const std::uint64_t elapsed = clock_->now_ms() - chosen_ms_;
  // Whole seconds, rounded down: 1500 ms after the choice, 58500 ms remain and the log says 58.
  // The check for an elapsed interval keeps the unsigned subtraction from wrapping.
  const std::uint64_t left_s =
      elapsed >= kRetryIntervalMs ? 0 : (kRetryIntervalMs - elapsed) / 1000;
  proxy::log_message("proxy per " + base_.host() + ": " + old_text +
                     " non raggiungibile, voci esaurite: nuova scelta fra " +
                     std::to_string(left_s) + " s");
  exhausted_ = true;
}

bool ProxyRouter::exhausted() const {
  const std::lock_guard lock(routing_mutex_);
  return exhausted_;
}

proxy::ProxyDecision ProxyRouter::decision() const {
  const std::lock_guard lock(routing_mutex_);
  return decision_;
}

}  // namespace http
