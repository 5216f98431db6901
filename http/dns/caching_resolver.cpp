/*
 * Turns a "host:port" key into IP texts, taking the cheapest source that can answer: the key
 * itself, then the cache, then a lookup. An agent's hook enters through resolve_for_client, which
 * calls resolve and filters its result; a miss goes on to lookup_with_limit, which hands the
 * lookup to a detached worker and waits for it. A stale hit answers at once and goes through
 * start_refresh, cache_refresh_worker and finish_refresh in the background. Callers and refreshes
 * meet only in the cache map, under its mutex, while a lookup worker shares just its channel and
 * the worker count with its caller.
 */
#include "http/dns/caching_resolver.h"

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "http/url.h"
#include "platform/check.h"

namespace http::dns {
namespace {

using transport::TransportFailure;
using transport::TransportFailureKind;

// The colon belongs to the prefix, so "localhost.example:80" does not match.
constexpr std::string_view kLocalhostPrefix = "localhost:";

// The host and port of a key; the host without brackets. None without a ':' before a port.
struct KeyParts {
  std::string host;
  std::string port;
};

// Cuts at the last colon, since an IPv6 host has colons of its own: "[::1]:443" gives "::1" and
// "443". The port is only required to be non-empty, not to be a number.
std::optional<KeyParts> split_key(const std::string& key) {
  const std::size_t colon = key.rfind(':');
  if (colon == std::string::npos || colon + 1 == key.size()) return std::nullopt;
  std::string host = key.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return KeyParts{std::move(host), key.substr(colon + 1)};
}

// Five digits at most keep the value below 100000, so the sum cannot overflow; the last comparison
// then refuses 65536 to 99999. Zero and leading zeros pass.
bool is_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// The address of a key that is an IPv4 address with a port, or a bracketed IPv6 address with one.
std::optional<std::string> literal_address(const std::string& key) {
  const std::size_t colon = key.rfind(':');
  if (colon == std::string::npos || !is_port(std::string_view(key).substr(colon + 1))) {
    return std::nullopt;
  }
  const std::string host = key.substr(0, colon);
  // Room for the larger of the two forms, 16 bytes of IPv6. Only inet_pton's verdict is used: the
  // address is returned as the key spells it, not normalised.
  unsigned char bytes[16];
  // A colon left after the port is cut off means IPv6, which counts only in brackets: "::1:80" is
  // no literal here, because its end could be port or address.
  if (host.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, host.c_str(), bytes) == 1) return host;
    return std::nullopt;
  }
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return std::nullopt;
  const std::string inner = host.substr(1, host.size() - 2);
  if (inet_pton(AF_INET6, inner.c_str(), bytes) == 1) return inner;
  return std::nullopt;
}

bool is_v6(const std::string& address) { return address.find(':') != std::string::npos; }

// A name below "localhost" ("archive.localhost"), which is loopback by definition and never asked
// of a name server: libcurl and the browsers answer it so themselves, while many systems'
// resolvers know only "localhost" and would send the query out.
bool is_under_localhost(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  // The leading dot keeps "notlocalhost" out, and the length test below keeps out a bare
  // ".localhost". "Archive.LOCALHOST." matches: its final dot is stripped and its letters are
  // lowered one by one, ASCII only.
  constexpr std::string_view kSuffix = ".localhost";
  if (host.size() <= kSuffix.size()) return false;
  const std::string_view tail = host.substr(host.size() - kSuffix.size());
  return std::equal(tail.begin(), tail.end(), kSuffix.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

// Makes an empty success a failure, so no caller can store or hand on an entry without addresses.
std::expected<Addresses, LookupFailure> run_lookup(const Lookup& lookup, const std::string& key) {
  auto result = lookup(key);
  if (result && result->empty()) {
    return std::unexpected(LookupFailure{TransportFailureKind::HostNotFound, kNoAddress});
  }
  return result;
}

}  // namespace

std::expected<Addresses, LookupFailure> system_lookup(const std::string& key) {
  const auto parts = split_key(key);
  if (!parts) {
    return std::unexpected(
        LookupFailure{TransportFailureKind::HostNotFound, "nome senza porta: " + key});
  }
  if (is_under_localhost(parts->host)) return Addresses{"127.0.0.1", "::1"};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int code = getaddrinfo(parts->host.c_str(), parts->port.c_str(), &hints, &found);
  if (code != 0) {
    // For EAI_SYSTEM the reason is in errno, which has to be read before another call changes it.
    const std::string text = code == EAI_SYSTEM ? std::system_category().message(errno)
                                                : std::string(gai_strerror(code));
    // A temporary failure (EAI_AGAIN) counts as host not found too; codes outside this list, such
    // as EAI_MEMORY, become Other. EAI_NODATA is not defined on every platform.
    const bool unknown = code == EAI_NONAME || code == EAI_AGAIN || code == EAI_FAIL
#ifdef EAI_NODATA
                         || code == EAI_NODATA
#endif
        ;
    return std::unexpected(LookupFailure{
        unknown ? TransportFailureKind::HostNotFound : TransportFailureKind::Other, text});
  }
  Addresses addresses;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (at->ai_family == AF_INET) {
      raw = &reinterpret_cast<const sockaddr_in*>(at->ai_addr)->sin_addr;
    } else if (at->ai_family == AF_INET6) {
      raw = &reinterpret_cast<const sockaddr_in6*>(at->ai_addr)->sin6_addr;
    }
    // Entries of other families leave raw null and are skipped, so the list can end up empty;
    // run_lookup deals with that.
    if (raw != nullptr && inet_ntop(at->ai_family, raw, text, sizeof text) != nullptr) {
      addresses.emplace_back(text);
    }
  }
  freeaddrinfo(found);
  return addresses;
}

std::string DnsError::text() const {
  if (kind_ == Kind::Timeout) return "risoluzione del nome: tempo scaduto";
  return "risoluzione del nome: " + failure_.text;
}

// A failed exchange reloads `now`, so the limit is tested again before each try. With 15 of 16
// places taken and two threads racing, one gets the last place and the other reads 16 and returns
// false; a plain increment could pass the limit.
bool WorkerCap::try_take() {
  int now = running_.load();
  while (now < limit_) {
    if (running_.compare_exchange_weak(now, now + 1)) return true;
  }
  return false;
}

// Must pair with exactly one successful try_take; the count itself is not checked.
void WorkerCap::give_back() { running_.fetch_sub(1); }

// One answer from a lookup worker to the caller waiting for it.
struct LookupChannel {
  std::mutex answer_mutex;  // guards answer
  std::condition_variable answered;
  std::optional<std::expected<Addresses, LookupFailure>> answer;
};

// Takes everything by value, because the detached thread can outlive the frame of the caller that
// started it.
void lookup_worker(Lookup lookup, std::string key, std::shared_ptr<LookupChannel> channel,
                   std::shared_ptr<WorkerCap> cap) {
  auto result = run_lookup(lookup, key);
  // Given back before the answer is published, so a caller that has its answer no longer finds
  // this worker in the count.
  cap->give_back();
  {
    const std::lock_guard lock(channel->answer_mutex);
    channel->answer = std::move(result);
  }
  channel->answered.notify_all();
  // When the caller has given up, this is the last owner and the answer goes with it.
}

std::expected<Addresses, DnsError> lookup_with_limit(const Lookup& lookup, const std::string& key,
                                                     std::optional<std::chrono::milliseconds> limit,
                                                     const std::shared_ptr<WorkerCap>& cap) {
  // This path blocks for as long as the lookup does and takes no place of the cap.
  if (!limit) {
    auto result = run_lookup(lookup, key);
    if (!result) return std::unexpected(DnsError::failed(std::move(result.error())));
    return std::move(*result);
  }
  if (!cap->try_take()) return std::unexpected(DnsError::timeout());
  auto channel = std::make_shared<LookupChannel>();
  try {
    std::thread(lookup_worker, lookup, key, channel, cap).detach();
  } catch (const std::system_error& error) {
    // No worker exists to give the place back, so it is returned here; otherwise each failed start
    // would shrink the cap for good.
    cap->give_back();
    return std::unexpected(
        DnsError::failed(LookupFailure{TransportFailureKind::Other, error.what()}));
  }
  std::unique_lock lock(channel->answer_mutex);
  // The predicate covers an answer that came before the wait began as well as spurious wake-ups.
  // After a timeout the worker goes on and keeps its place until its lookup returns; its late
  // answer does not reach the cache.
  if (!channel->answered.wait_for(lock, *limit, [&] { return channel->answer.has_value(); })) {
    return std::unexpected(DnsError::timeout());
  }
  auto result = std::move(*channel->answer);
  if (!result) return std::unexpected(DnsError::failed(std::move(result.error())));
  return std::move(*result);
}

// A fresh lifetime of 5'000 becomes 30'000 and one of 600'000 becomes 300'000; a stale limit of
// 10'000 beside the first rises to 30'000. Below 1'000 both values stay as given, which permits
// very short lifetimes.
CacheTimes clamped(CacheTimes times) {
  if (times.fresh_ms >= 1'000) {
    times.fresh_ms = std::clamp<std::uint64_t>(times.fresh_ms, 30'000, 300'000);
    times.stale_ms = std::max(times.stale_ms, times.fresh_ms);
  }
  return times;
}

CachingResolver::CachingResolver(Lookup lookup, std::shared_ptr<platform::Clock> clock,
                                 CacheTimes times)
    : lookup_(std::move(lookup)),
      clock_(std::move(clock)),
      times_(clamped(times)),
      cap_(std::make_shared<WorkerCap>(kMaxLookupWorkers)) {
  CHECK(lookup_ != nullptr && clock_ != nullptr, "a resolver needs a lookup and a clock");
}

// The only way to make a resolver: start_refresh and hook call shared_from_this, which needs an
// owning shared_ptr. The constructor is private, hence `new` instead of make_shared.
std::shared_ptr<CachingResolver> CachingResolver::create(Lookup lookup,
                                                         std::shared_ptr<platform::Clock> clock,
                                                         CacheTimes times) {
  return std::shared_ptr<CachingResolver>(
      new CachingResolver(std::move(lookup), std::move(clock), times));
}

const std::shared_ptr<CachingResolver>& CachingResolver::process_wide() {
  static const auto* resolver = new std::shared_ptr<CachingResolver>(
      create(&system_lookup, std::make_shared<platform::SystemClock>()));
  return *resolver;
}

std::size_t CachingResolver::refreshes_running() const {
  const std::lock_guard lock(cache_mutex_);
  std::size_t running = 0;
  for (const auto& [key, entry] : cache_) running += entry.refreshing ? 1 : 0;
  return running;
}

std::expected<Addresses, DnsError> CachingResolver::resolve(
    const std::string& key, std::optional<std::chrono::milliseconds> limit) {
  if (auto literal = literal_address(key)) return Addresses{std::move(*literal)};
  if (key.starts_with(kLocalhostPrefix)) return lookup_with_limit(lookup_, key, limit, cap_);
  {
    std::unique_lock lock(cache_mutex_);
    const auto found = cache_.find(key);
    if (found != cache_.end()) {
      Entry& entry = found->second;
      const std::uint64_t now = clock_->now_ms();
      // The min keeps the unsigned subtraction from wrapping when the clock has gone back: stored
      // at 5'000 and read at 4'000, the age is 0 and not a huge number.
      const std::uint64_t age = now - std::min(now, entry.stored_ms);
      if (age < times_.fresh_ms) return entry.addresses;
      if (age < times_.stale_ms) {
        // Copied while the lock is held; once it is released, a refresh may overwrite the entry.
        Addresses answer = entry.addresses;
        // With the default times, an entry 70'000 ms old is stale. If its last refresh failed
        // 4'000 ms ago it is only served; from 10'000 ms on a new refresh starts.
        const bool may_refresh =
            !entry.refreshing && (!entry.refresh_failed_ms ||
                                  now - std::min(now, *entry.refresh_failed_ms) >= times_.retry_ms);
        if (may_refresh) {
          // Set under the same lock as the test above, so a second caller arriving now sees it and
          // starts no other worker.
          entry.refreshing = true;
          // Must come before start_refresh: if the thread cannot start, finish_refresh locks this
          // same non-recursive mutex on this thread and would deadlock.
          lock.unlock();
          start_refresh(key);
        }
        return answer;
      }
    }
  }
  // Runs without the mutex, so several callers missing the same key may each look it up; the last
  // to finish sets the entry. The time is read after the lookup, so the age counts from the
  // answer.
  auto result = lookup_with_limit(lookup_, key, limit, cap_);
  if (result) {
    const std::lock_guard lock(cache_mutex_);
    cache_[key] = Entry{*result, clock_->now_ms(), std::nullopt, false};
  }
  return result;
}

// Expects `refreshing` already set and the cache mutex free. Either the worker or the catch below
// reaches finish_refresh, which clears the flag.
void CachingResolver::start_refresh(const std::string& key) {
  try {
    std::thread(cache_refresh_worker, shared_from_this(), key).detach();
  } catch (const std::system_error& error) {
    // Counts as a failed refresh: the stale addresses stay and the retry wait applies.
    finish_refresh(key, std::unexpected(LookupFailure{TransportFailureKind::Other, error.what()}));
  }
}

void CachingResolver::finish_refresh(const std::string& key,
                                     std::expected<Addresses, LookupFailure> result) {
  const std::lock_guard lock(cache_mutex_);
  const auto found = cache_.find(key);
  if (found == cache_.end()) return;
  Entry& entry = found->second;
  // Cleared on success and failure alike; left set, it would bar further refreshes of this entry.
  entry.refreshing = false;
  if (result) {
    entry.addresses = std::move(*result);
    entry.stored_ms = clock_->now_ms();
    entry.refresh_failed_ms.reset();
  } else {
    entry.refresh_failed_ms = clock_->now_ms();
  }
}

// Calls the lookup directly, with neither a time limit nor a place of the cap: nobody is waiting
// for this result.
void cache_refresh_worker(std::shared_ptr<CachingResolver> resolver, std::string key) {
  auto result = run_lookup(resolver->lookup_, key);
  resolver->finish_refresh(key, std::move(result));
}

std::expected<Addresses, TransportFailure> CachingResolver::resolve_for_client(
    const std::string& host, std::uint16_t port, AddressFamily family,
    std::chrono::milliseconds limit) {
  if (host.empty()) {
    return std::unexpected(TransportFailure{TransportFailureKind::HostNotFound, "host not found"});
  }
  auto result = resolve(Url::host_for_url(host) + ":" + std::to_string(port), limit);
  if (!result) {
    const DnsError& error = result.error();
    if (error.kind() == DnsError::Kind::Timeout) {
      return std::unexpected(
          TransportFailure{TransportFailureKind::ResolveTimeout, "timeout: " + error.text()});
    }
    return std::unexpected(TransportFailure{error.failure().kind, error.text()});
  }
  Addresses kept;
  for (std::string& address : *result) {
    // Counts kept addresses only, so under V4Only an IPv4 address listed after 16 IPv6 ones is
    // still found. The filter works on a copy, which lets one cache entry serve every family.
    if (kept.size() == kMaxAddresses) break;
    if ((family == AddressFamily::V4Only && is_v6(address)) ||
        (family == AddressFamily::V6Only && !is_v6(address))) {
      continue;
    }
    kept.push_back(std::move(address));
  }
  // Reached although the lookup succeeded, for example with V6Only and a host that has just IPv4
  // addresses.
  if (kept.empty()) {
    return std::unexpected(TransportFailure{TransportFailureKind::HostNotFound,
                                            "risoluzione del nome: " + std::string(kNoAddress)});
  }
  return kept;
}

// The hook owns a share of the resolver, so an agent may keep it after other owners let go. The
// family is fixed when the hook is made; the limit comes with each call.
transport::ResolverHook CachingResolver::hook(AddressFamily family) {
  return [self = shared_from_this(), family](const std::string& host, std::uint16_t port,
                                             std::chrono::milliseconds limit) {
    return self->resolve_for_client(host, port, family, limit);
  };
}

}  // namespace http::dns
