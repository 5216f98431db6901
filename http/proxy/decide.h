// Proxy selection: for one target URL, whether to connect directly or through an HTTP proxy.
// The user's setting is weighed first, after the loopback rules; then the system's
// configuration, read on a detached "proxy-resolve" thread within a time limit; then the proxy
// environment variables. Deciding never fails: each problem becomes a note and the worst
// outcome is DIRECT.
//
// Process-wide: the count of outstanding system readers (at most 16; a reader that never
// returns keeps its slot), the decision cache behind decide_cached, and the log hook through
// which proxy messages reach the log file. The cache keys of a manual setting hold its URL with
// credentials; they stay in memory and are never logged.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/proxy/proxy_entry.h"
#include "http/url.h"
#include "platform/clock.h"
#include "platform/env_reader.h"

namespace http::proxy {

// What the system's configuration says for one URL.
struct SystemProxyAnswer {
  enum class Kind : unsigned char { Entries, NothingConfigured, Failure };
  Kind kind = Kind::NothingConfigured;
  std::vector<ProxyEntry> entries;  // Entries
  std::string failure;              // Failure: the text of what went wrong

  static SystemProxyAnswer with_entries(std::vector<ProxyEntry> entries) {
    return {Kind::Entries, std::move(entries), {}};
  }
  static SystemProxyAnswer nothing_configured() { return {}; }
  static SystemProxyAnswer failed(std::string text) { return {Kind::Failure, {}, std::move(text)}; }
  friend bool operator==(const SystemProxyAnswer&, const SystemProxyAnswer&) = default;
};

// The system's proxy configuration. discover may block (a PAC script, automatic discovery); it
// runs on a "proxy-resolve" thread and may be called from several at once.
class SystemProxySource {
 public:
  virtual ~SystemProxySource() = default;
  virtual SystemProxyAnswer discover(const Url& url) const = 0;
};

// The process environment, read through the platform's seam.
using platform::EnvReader;
using platform::ProcessEnvReader;

struct ProxyResolver {
  ProxySetting setting = ProxySetting::system();
  // How long a decision waits for the system reader.
  std::chrono::milliseconds system_time_limit{10'000};
  std::shared_ptr<const SystemProxySource> system;
  std::shared_ptr<const EnvReader> env;

  // A resolver for `setting` over the machine's own system configuration and environment.
  static ProxyResolver for_setting(ProxySetting setting);
};

// The decision for `url`: no cache, no log line.
ProxyDecision decide(const ProxyResolver& resolver, const Url& url);

// System readers running right now, in the whole process.
int outstanding_system_readers();

// Decisions kept for 60 s, keyed by the setting and the URL's origin. Any thread; the lock is
// never held while deciding.
class DecisionCache {
 public:
  static constexpr std::uint64_t kLifetimeMs = 60'000;

  explicit DecisionCache(platform::Clock& clock) : clock_(clock) {}

  // The process-wide cache over the system clock; never destroyed, since readers that are
  // never joined may still be deciding when the process ends.
  static DecisionCache& process_wide();

  // A copy of the decision stored under `key` less than the lifetime ago.
  std::optional<ProxyDecision> find(const std::string& key);
  // Drops every record of `key` and every expired one, then stores the decision.
  void store(const std::string& key, ProxyDecision decision);

 private:
  struct Record {
    std::string key;
    std::uint64_t stored_ms;
    ProxyDecision decision;
  };
  platform::Clock& clock_;
  std::mutex records_mutex_;  // guards records_
  std::vector<Record> records_;
};

// "auto", "direct" or "manual:URL", then '|', then the URL's origin.
std::string cache_key(const ProxySetting& setting, const Url& url);

// The decision through `cache`: a fresh record is returned unless `force`; a fresh decision is
// logged as "proxy per HOST: SUMMARY" unless its summary ends with "DIRECT", and stored when
// `use_cache`.
ProxyDecision decide_cached(DecisionCache& cache, const ProxyResolver& resolver, const Url& url,
                            bool use_cache, bool force);
// The same through the process-wide cache.
ProxyDecision decide_cached(const ProxyResolver& resolver, const Url& url, bool use_cache,
                            bool force);

// Where proxy messages go; messages are dropped while no hook is set. The log file sets it when
// it opens. Replaces any earlier hook; an empty function unsets it.
void set_log_hook(std::function<void(const std::string&)> hook);
// Hands one message to the hook, called outside the hook's lock.
void log_message(const std::string& message);

}  // namespace http::proxy

namespace http {

// The proxy URL for the update check, if any: the first usable entry of a fresh decision
// (no cache, no log line) decides, DIRECT meaning none. Nothing when the URL does not parse.
std::optional<std::string> updater_proxy(std::string_view update_url,
                                         const proxy::ProxySetting& setting);
// The same with the sources given.
std::optional<std::string> updater_proxy(std::string_view update_url,
                                         const proxy::ProxyResolver& resolver);

}  // namespace http
