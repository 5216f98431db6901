// Name resolution for agents that connect without a proxy: one cache for the whole process, so a
// sync pass of many small requests does not ask the system's resolver for every connection, and
// a time limit on every lookup, so a slow resolver cannot hold a request longer than the
// transport allows.
//
// Rules of an entry (keyed by "host:port"): younger than the fresh lifetime it is answered as it
// is; younger than the stale limit it is still answered and starts one background refresh,
// unless one is running or the last one failed less than the retry wait ago; older, it counts as
// absent. A failed lookup is never stored; a failed refresh leaves the addresses and their age.
// IP literals with a port are answered without the cache, keys beginning "localhost:" are looked
// up every time.
//
// Threads: a time-limited lookup runs on a detached worker that answers over its own one-answer
// channel, dropped when the caller has given up; at most kMaxLookupWorkers of them are running
// per resolver, so a hanging system resolver cannot make threads without end. A refresh runs on
// a detached worker of its own, at most one per key. Workers hold the resolver through a
// shared_ptr, so it lives as long as any of them. The cache's mutex is never held during a
// lookup.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/transport/agent.h"
#include "http/transport/transport_failure.h"
#include "platform/clock.h"

namespace http::dns {

// IP texts (IPv6 without brackets), in the order the lookup gave them.
using Addresses = std::vector<std::string>;

// What a system lookup failed with: the transport's kind for it and the system's text.
struct LookupFailure {
  transport::TransportFailureKind kind = transport::TransportFailureKind::HostNotFound;
  std::string text;
  friend bool operator==(const LookupFailure&, const LookupFailure&) = default;
};

// Resolves a key ("host:port", an IPv6 host in brackets) into its addresses. May block; called
// on worker threads, several at once.
using Lookup = std::function<std::expected<Addresses, LookupFailure>(const std::string& key)>;

// The system's lookup over getaddrinfo (stream sockets, both families); a name below
// "localhost" is loopback (127.0.0.1, then ::1) without asking the system.
std::expected<Addresses, LookupFailure> system_lookup(const std::string& key);

// The text of a lookup that succeeded without an address.
inline constexpr const char* kNoAddress = "nessun indirizzo";

class DnsError {
 public:
  enum class Kind : unsigned char { Timeout, Failed };

  static DnsError timeout() { return DnsError(Kind::Timeout, {}); }
  static DnsError failed(LookupFailure failure) {
    return DnsError(Kind::Failed, std::move(failure));
  }

  Kind kind() const { return kind_; }
  // Failed only.
  const LookupFailure& failure() const { return failure_; }
  // "risoluzione del nome: tempo scaduto", or "risoluzione del nome: " and the failure's text.
  std::string text() const;

  friend bool operator==(const DnsError&, const DnsError&) = default;

 private:
  DnsError(Kind kind, LookupFailure failure) : kind_(kind), failure_(std::move(failure)) {}
  Kind kind_;
  LookupFailure failure_;
};

// Counts the lookup workers running for one resolver; shared with the workers.
class WorkerCap {
 public:
  explicit WorkerCap(int limit) : limit_(limit) {}
  // Takes a place; false when all are taken.
  bool try_take();
  void give_back();
  int running() const { return running_.load(); }

 private:
  const int limit_;
  std::atomic<int> running_{0};
};

// The lookup on the calling thread without a limit; otherwise on a worker holding a place of
// `cap`, waited for at most `limit` (in real time): Timeout when it passes or no place is free.
// An empty answer fails with kNoAddress.
[[nodiscard]] std::expected<Addresses, DnsError> lookup_with_limit(
    const Lookup& lookup, const std::string& key, std::optional<std::chrono::milliseconds> limit,
    const std::shared_ptr<WorkerCap>& cap);

struct LookupChannel;
// Body of a lookup worker: answers over `channel`, unless the waiting side is gone.
void lookup_worker(Lookup lookup, std::string key, std::shared_ptr<LookupChannel> channel,
                   std::shared_ptr<WorkerCap> cap);

class CachingResolver;
// Body of the refresh worker of `key`.
void cache_refresh_worker(std::shared_ptr<CachingResolver> resolver, std::string key);

enum class AddressFamily : unsigned char { Any, V4Only, V6Only };

// In milliseconds.
struct CacheTimes {
  std::uint64_t fresh_ms = 60'000;
  std::uint64_t stale_ms = 21'600'000;
  std::uint64_t retry_ms = 10'000;
};

// A fresh lifetime of one second or more clamped to 30 s .. 300 s, the stale limit raised to at
// least the fresh lifetime.
CacheTimes clamped(CacheTimes times);

class CachingResolver : public std::enable_shared_from_this<CachingResolver> {
 public:
  static constexpr int kMaxLookupWorkers = 16;
  static constexpr std::size_t kMaxAddresses = 16;

  [[nodiscard]] static std::shared_ptr<CachingResolver> create(
      Lookup lookup, std::shared_ptr<platform::Clock> clock, CacheTimes times = {});

  // Over the system lookup and the system clock, made on first use and never destroyed, since
  // its workers may still run when the process ends.
  static const std::shared_ptr<CachingResolver>& process_wide();

  [[nodiscard]] std::expected<Addresses, DnsError> resolve(
      const std::string& key, std::optional<std::chrono::milliseconds> limit);

  // The transport's view: at most kMaxAddresses of `family`, a time-out of the kind
  // ResolveTimeout with a description holding "timeout", no address of the family as
  // HostNotFound.
  [[nodiscard]] std::expected<Addresses, transport::TransportFailure> resolve_for_client(
      const std::string& host, std::uint16_t port, AddressFamily family,
      std::chrono::milliseconds limit);

  // The hook a direct agent resolves through.
  transport::ResolverHook hook(AddressFamily family = AddressFamily::Any);

  const CacheTimes& times() const { return times_; }
  // Lookup workers running now.
  int lookups_running() const { return cap_->running(); }
  // Refresh workers running now.
  std::size_t refreshes_running() const;

 private:
  friend void cache_refresh_worker(std::shared_ptr<CachingResolver> resolver, std::string key);

  struct Entry {
    Addresses addresses;
    std::uint64_t stored_ms = 0;
    std::optional<std::uint64_t> refresh_failed_ms;
    bool refreshing = false;
  };

  CachingResolver(Lookup lookup, std::shared_ptr<platform::Clock> clock, CacheTimes times);
  void start_refresh(const std::string& key);
  void finish_refresh(const std::string& key, std::expected<Addresses, LookupFailure> result);

  const Lookup lookup_;
  const std::shared_ptr<platform::Clock> clock_;
  const CacheTimes times_;
  const std::shared_ptr<WorkerCap> cap_;
  mutable std::mutex cache_mutex_;  // guards cache_
  std::map<std::string, Entry> cache_;
};

}  // namespace http::dns
