/*
 * Chooses the proxy entries for a URL by trying sources in turn, the first that settles the matter
 * winning. One list of notes travels through the steps, so the final decision also explains why
 * earlier sources were passed over. The system source is read on a detached thread that shares a
 * channel with the waiting decision, and a global count of slots bounds such threads.
 * decide_cached wraps this with a lookup, a log line and a store, while updater_proxy calls decide
 * directly and reduces the result to one URL.
 */
#include "http/proxy/decide.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <pthread.h>

#include "http/proxy/grammars.h"
#include "platform/text/unicode.h"

namespace http::proxy {
namespace {

constexpr int kMaxSystemReaders = 16;
// A slot is taken in from_system before the thread starts. read_system gives it back as its last
// step; from_system does so itself when the limit is reached or the thread cannot start.
std::atomic<int> g_system_readers{0};

// The one answer a "proxy-resolve" thread gives. Owned jointly by the thread and the waiting
// decision, so an answer that comes after the decision gave up lands here and is dropped.
struct AnswerChannel {
  std::mutex mutex;  // guards answer and closed
  std::condition_variable changed;
  std::optional<SystemProxyAnswer> answer;
  // Tells a reader that ended without an answer from one still running, so the waiter need not sit
  // out the time limit.
  bool closed = false;
};

// Closes the channel when the reader ends, with or without an answer.
struct AnswerSender {
  std::shared_ptr<AnswerChannel> channel;
  ~AnswerSender() {
    {
      const std::lock_guard lock(channel->mutex);
      channel->closed = true;
    }
    // Notified after unlocking, so the woken waiter can take the mutex at once.
    channel->changed.notify_all();
  }
  void send(SystemProxyAnswer answer) {
    {
      const std::lock_guard lock(channel->mutex);
      channel->answer = std::move(answer);
    }
    channel->changed.notify_all();
  }
};

// Takes its arguments by value: the decision may time out and return while this thread still uses
// them.
void read_system(std::shared_ptr<const SystemProxySource> source, Url url,
                 std::shared_ptr<AnswerChannel> channel) {
  // Linux allows 15 characters in a thread name; this one has 13.
  pthread_setname_np(pthread_self(), "proxy-resolve");
  {
    // The inner scope closes the channel before the slot is released, so a decision may already
    // have its answer while this reader is still counted.
    AnswerSender sender{std::move(channel)};
    SystemProxyAnswer answer;
    try {
      answer = source->discover(url);
    } catch (...) {
      // An exception leaving a thread's function would end the process, so it becomes an ordinary
      // failure answer.
      answer = SystemProxyAnswer::failed("errore interno nella lettura del proxy");
    }
    sender.send(std::move(answer));
  }
  g_system_readers.fetch_sub(1);
}

std::string seconds_text(std::chrono::milliseconds limit) {
  // 1'500 ms gives "1.5".
  return fmt::format("{}", static_cast<double>(limit.count()) / 1000.0);
}

// The system step: a decision when the system configuration settles it, else none, with the
// notes of what failed added to `notes`.
std::optional<ProxyDecision> from_system(const ProxyResolver& resolver, const Url& url,
                                         std::vector<std::string>& notes) {
  if (!resolver.system) return std::nullopt;
  // Reserves first and checks after, so two decisions cannot both take the last slot. A previous
  // count of 15 gets the sixteenth slot; 16 is refused and the reservation undone, so the count
  // can briefly read above the limit.
  if (g_system_readers.fetch_add(1) >= kMaxSystemReaders) {
    g_system_readers.fetch_sub(1);
    notes.push_back("sistema: troppe risoluzioni bloccate, impostazioni di sistema saltate");
    return std::nullopt;
  }
  auto channel = std::make_shared<AnswerChannel>();
  try {
    // Detached because discover may block for long; joining would defeat the time limit.
    std::thread(read_system, resolver.system, url, channel).detach();
  } catch (const std::system_error& error) {
    // read_system did not run, so the slot must be returned here.
    g_system_readers.fetch_sub(1);
    notes.push_back(std::string("sistema: thread non avviato: ") + error.what());
    return std::nullopt;
  }
  std::optional<SystemProxyAnswer> answer;
  {
    std::unique_lock lock(channel->mutex);
    // The predicate is checked before waiting and again at the limit, so an answer sent before the
    // wait began, or just as time runs out, is still taken.
    const bool ended = channel->changed.wait_for(lock, resolver.system_time_limit, [&] {
      return channel->answer.has_value() || channel->closed;
    });
    // Giving up does not stop the reader: it keeps its slot until discover returns.
    if (!ended) {
      notes.push_back("sistema: tempo scaduto dopo " + seconds_text(resolver.system_time_limit) +
                      " s (script PAC o rilevamento automatico lento)");
      return std::nullopt;
    }
    answer = std::move(channel->answer);
  }
  if (!answer) {
    notes.push_back("sistema: lettura del proxy interrotta");
    return std::nullopt;
  }
  switch (answer->kind) {
    case SystemProxyAnswer::Kind::Failure:
      notes.push_back("sistema: " + answer->failure);
      return std::nullopt;
    case SystemProxyAnswer::Kind::NothingConfigured:
      return std::nullopt;
    case SystemProxyAnswer::Kind::Entries:
      break;
  }
  ProxyDecision decision;
  for (ProxyEntry& entry : answer->entries) {
    if (entry.kind == ProxyEntry::Kind::Unsupported) {
      notes.push_back("sistema: voce saltata (" + entry.display_text() + ")");
    } else {
      decision.entries.push_back(std::move(entry));
    }
  }
  // Returned as none, because finished would turn an empty list into DIRECT and the environment
  // would not be asked.
  if (decision.entries.empty()) {
    notes.push_back("sistema: nessuna voce utilizzabile");
    return std::nullopt;
  }
  decision.source = ProxySource::System;
  return decision;
}

// A blank value counts as unset, so the second name is then tried. The trimmed view points into
// the local value, hence the copy returned.
std::optional<std::string> first_set(const EnvReader& env, std::string_view name,
                                     std::string_view other) {
  for (const std::string_view candidate : {name, other}) {
    if (auto value = env.get(candidate)) {
      const std::string_view trimmed = platform::unicode::trim_white_space(*value);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return std::nullopt;
}

std::optional<ProxyDecision> from_environment(const ProxyResolver& resolver, const Target& target,
                                              std::vector<std::string>& notes) {
  if (!resolver.env) return std::nullopt;
  // Order is priority. An https target falls back to the HTTP_PROXY pair last; the other schemes
  // try that pair first and never look at HTTPS_PROXY.
  static constexpr std::array<std::string_view, 6> kForHttps = {
      "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"};
  static constexpr std::array<std::string_view, 4> kForOthers = {"HTTP_PROXY", "http_proxy",
                                                                 "ALL_PROXY", "all_proxy"};
  const bool https = target.scheme == "https";
  const std::string_view* names = https ? kForHttps.data() : kForOthers.data();
  const std::size_t count = https ? kForHttps.size() : kForOthers.size();
  for (std::size_t i = 0; i < count; ++i) {
    const auto value = resolver.env->get(names[i]);
    if (!value) continue;
    const std::string_view trimmed = platform::unicode::trim_white_space(*value);
    if (trimmed.empty()) continue;
    const std::string name(names[i]);
    // Looked at once a proxy variable has been found, so NO_PROXY on its own leaves the source as
    // Default.
    if (const auto exclusion = first_set(*resolver.env, "NO_PROXY", "no_proxy");
        exclusion && no_proxy_matches(*exclusion, target)) {
      notes.push_back("ambiente: destinazione esclusa da NO_PROXY (" + name + " ignorata)");
      return ProxyDecision{{ProxyEntry::direct()}, {}, ProxySource::Environment};
    }
    ProxyEntry entry = parse_proxy_url(trimmed);
    if (entry.kind == ProxyEntry::Kind::Proxy) {
      return ProxyDecision{{std::move(entry)}, {}, ProxySource::Environment};
    }
    // The first variable that is not blank settles the step: if its value is no usable proxy, the
    // later names are not tried.
    notes.push_back("ambiente: " + name + " ignorata (" + entry.display_text() + ")");
    return std::nullopt;
  }
  return std::nullopt;
}

// Replaces the notes inside the decision with the collected ones and guarantees at least one
// entry.
ProxyDecision finished(ProxyDecision decision, std::vector<std::string> notes) {
  decision.notes = std::move(notes);
  if (decision.entries.empty()) decision.entries.push_back(ProxyEntry::direct());
  return decision;
}

struct LogHook {
  std::mutex mutex;  // guards hook
  std::function<void(const std::string&)> hook;
};

// Leaked: a decision may still log while the process is ending.
LogHook& log_hook() {
  static LogHook* const hook = new LogHook;
  return *hook;
}

}  // namespace

// Includes readers whose decision has already timed out.
int outstanding_system_readers() { return g_system_readers.load(); }

ProxyDecision decide(const ProxyResolver& resolver, const Url& url) {
  const Target target = target_of(url);
  std::vector<std::string> notes;
  // Comes before the setting, so loopback targets bypass even a manual proxy.
  if (is_loopback_name(target.host) || is_loopback_address(target.host)) {
    return finished({{ProxyEntry::direct()}, {}, ProxySource::Loopback}, std::move(notes));
  }
  switch (resolver.setting.kind()) {
    case ProxySetting::Kind::None:
      return finished({{ProxyEntry::direct()}, {}, ProxySource::Setting}, std::move(notes));
    case ProxySetting::Kind::Manual: {
      ProxyEntry entry = parse_proxy_url(resolver.setting.manual_url());
      if (entry.kind == ProxyEntry::Kind::Proxy) {
        return finished({{std::move(entry)}, {}, ProxySource::Setting}, std::move(notes));
      }
      // An unusable manual URL does not force DIRECT; it leaves a note and the system and the
      // environment are asked as usual.
      notes.push_back("impostazione esplicita ignorata (" + entry.display_text() + ")");
      break;
    }
    case ProxySetting::Kind::System:
      break;
  }
  if (auto decision = from_system(resolver, url, notes)) {
    return finished(std::move(*decision), std::move(notes));
  }
  if (auto decision = from_environment(resolver, target, notes)) {
    return finished(std::move(*decision), std::move(notes));
  }
  return finished({{ProxyEntry::direct()}, {}, ProxySource::Default}, std::move(notes));
}

DecisionCache& DecisionCache::process_wide() {
  // Created before the cache, which keeps a reference to it.
  static platform::SystemClock* const clock = new platform::SystemClock;
  static DecisionCache* const cache = new DecisionCache(*clock);
  return *cache;
}

std::optional<ProxyDecision> DecisionCache::find(const std::string& key) {
  const std::uint64_t now = clock_.now_ms();
  const std::lock_guard lock(records_mutex_);
  for (const Record& record : records_) {
    // A record stored at 5'000 ms is returned up to 64'999 and ignored from 65'000. It stays in
    // the list until the next store removes it.
    if (record.key == key && now - record.stored_ms < kLifetimeMs) return record.decision;
  }
  return std::nullopt;
}

void DecisionCache::store(const std::string& key, ProxyDecision decision) {
  const std::uint64_t now = clock_.now_ms();
  const std::lock_guard lock(records_mutex_);
  // Keeps at most one record for each key and stops expired ones from piling up.
  std::erase_if(records_, [&](const Record& record) {
    return record.key == key || now - record.stored_ms >= kLifetimeMs;
  });
  records_.push_back(Record{key, now, std::move(decision)});
}

std::string cache_key(const ProxySetting& setting, const Url& url) {
  return setting.key_word() + "|" + url.origin();
}

ProxyDecision decide_cached(DecisionCache& cache, const ProxyResolver& resolver, const Url& url,
                            bool use_cache, bool force) {
  const std::string key = cache_key(resolver.setting, url);
  // `force` skips the read but not the store, so the forced decision replaces the cached one.
  // Without `use_cache` the cache is neither read nor written.
  if (use_cache && !force) {
    if (auto hit = cache.find(key)) return std::move(*hit);
  }
  // No lock is held here, so two threads missing the same key may both decide; the later store
  // wins.
  ProxyDecision decision = decide(resolver, url);
  const std::string summary = decision.summary();
  if (!summary.ends_with("DIRECT")) log_message("proxy per " + url.host() + ": " + summary);
  if (use_cache) cache.store(key, decision);
  return decision;
}

ProxyDecision decide_cached(const ProxyResolver& resolver, const Url& url, bool use_cache,
                            bool force) {
  return decide_cached(DecisionCache::process_wide(), resolver, url, use_cache, force);
}

void set_log_hook(std::function<void(const std::string&)> hook) {
  LogHook& slot = log_hook();
  const std::lock_guard lock(slot.mutex);
  slot.hook = std::move(hook);
}

void log_message(const std::string& message) {
  std::function<void(const std::string&)> hook;
  {
    LogHook& slot = log_hook();
    const std::lock_guard lock(slot.mutex);
    // Calls a copy outside the lock, so the hook may itself log or set a new hook without
    // deadlock. A hook just replaced can therefore still receive a message already under way.
    hook = slot.hook;
  }
  if (hook) hook(message);
}

}  // namespace http::proxy

namespace http {

std::optional<std::string> updater_proxy(std::string_view update_url,
                                         const proxy::ProxyResolver& resolver) {
  const auto url = Url::parse(update_url);
  if (!url) return std::nullopt;
  // Can block for as long as the resolver's system_time_limit. The returned decision stays alive
  // through the loop, since the range is bound to its member.
  for (const proxy::ProxyEntry& entry : proxy::decide(resolver, *url).entries) {
    switch (entry.kind) {
      case proxy::ProxyEntry::Kind::Direct:
        // A DIRECT ahead of a proxy ends the search; an unsupported entry is passed over.
        return std::nullopt;
      case proxy::ProxyEntry::Kind::Proxy:
        return entry.client_url();
      case proxy::ProxyEntry::Kind::Unsupported:
        break;
    }
  }
  return std::nullopt;
}

std::optional<std::string> updater_proxy(std::string_view update_url,
                                         const proxy::ProxySetting& setting) {
  // Reads the machine's own system configuration and environment, as for_setting supplies them.
  return updater_proxy(update_url, proxy::ProxyResolver::for_setting(setting));
}

}  // namespace http
