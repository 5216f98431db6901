#include "service/keychain/keychain_store.h"

#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "service/limited_call.h"
#include "service/logfile.h"

namespace service {
namespace {

using protocol::StoredCredentials;
using Session = std::optional<StoredCredentials>;
using ReadAnswer = std::expected<Session, std::string>;
using DoneAnswer = std::expected<void, std::string>;

// The three tables. Made on first use and never destroyed: a worker that finishes while the
// process exits must not meet a destroyed table.
struct CredentialCache {
  std::mutex credential_cache_mutex;
  std::unordered_map<std::string, Session> entries;  // guarded by credential_cache_mutex
};
struct MemoryOnlyKeys {
  std::mutex memory_only_keys_mutex;
  std::unordered_set<std::string> keys;  // guarded by memory_only_keys_mutex
};
struct PendingKeychainCalls {
  std::mutex pending_keychain_calls_mutex;
  std::unordered_set<std::string> keys;  // guarded by pending_keychain_calls_mutex
};

CredentialCache& credential_cache() {
  static auto* const table = new CredentialCache;
  return *table;
}
MemoryOnlyKeys& memory_only_keys() {
  static auto* const table = new MemoryOnlyKeys;
  return *table;
}
PendingKeychainCalls& pending_keychain_calls() {
  static auto* const table = new PendingKeychainCalls;
  return *table;
}

// What the cache knows of the account: no value while nothing is known.
std::optional<Session> cached(const std::string& cache_key) {
  CredentialCache& cache = credential_cache();
  const std::lock_guard lock(cache.credential_cache_mutex);
  const auto found = cache.entries.find(cache_key);
  if (found == cache.entries.end()) return std::nullopt;
  return found->second;
}

void put_cached(const std::string& cache_key, Session session) {
  CredentialCache& cache = credential_cache();
  const std::lock_guard lock(cache.credential_cache_mutex);
  cache.entries[cache_key] = std::move(session);
}

void mark_memory_only(const std::string& cache_key) {
  MemoryOnlyKeys& marks = memory_only_keys();
  const std::lock_guard lock(marks.memory_only_keys_mutex);
  marks.keys.insert(cache_key);
}

void clear_memory_only(const std::string& cache_key) {
  MemoryOnlyKeys& marks = memory_only_keys();
  const std::lock_guard lock(marks.memory_only_keys_mutex);
  marks.keys.erase(cache_key);
}

bool is_memory_only(const std::string& cache_key) {
  MemoryOnlyKeys& marks = memory_only_keys();
  const std::lock_guard lock(marks.memory_only_keys_mutex);
  return marks.keys.contains(cache_key);
}

// A read's answer goes into the cache and clears the memory-only mark under the cache lock, so
// no save can slip in between. A read that took the whole timeout or longer was already given up
// by its caller: it only fills a cache that still knows nothing, since anything there by now is
// newer than what it read. This is the one place where two table locks nest.
void record_read(const std::string& cache_key, Session answer,
                 std::chrono::steady_clock::time_point started, std::chrono::milliseconds timeout) {
  CredentialCache& cache = credential_cache();
  const std::lock_guard lock(cache.credential_cache_mutex);
  const bool late = std::chrono::steady_clock::now() - started >= timeout;
  if (late && cache.entries.contains(cache_key)) return;
  cache.entries[cache_key] = std::move(answer);
  clear_memory_only(cache_key);
}

// True when the key was free and is now taken by the caller.
bool take_call_key(const std::string& call_key) {
  PendingKeychainCalls& pending = pending_keychain_calls();
  const std::lock_guard lock(pending.pending_keychain_calls_mutex);
  return pending.keys.insert(call_key).second;
}

void release_call_key(const std::string& call_key) {
  PendingKeychainCalls& pending = pending_keychain_calls();
  const std::lock_guard lock(pending.pending_keychain_calls_mutex);
  pending.keys.erase(call_key);
}

std::unexpected<std::string> waiting() {
  return std::unexpected(std::string(KeychainStore::kWaitingText));
}

// Runs one keychain call on a detached thread of its own. `work` owns copies of everything it
// uses (the adapter included), since the thread may outlive the caller and the store; it makes
// the call and its cache work. The call key is released before the answer is sent, so a caller
// that has its answer can start the same call again at once.
template <typename Answer, typename Work>
Answer run_worker_call(const std::string& call_key, std::chrono::milliseconds timeout, Work work) {
  if (!take_call_key(call_key)) return waiting();
  std::optional<Answer> answer = run_limited_call<Answer>(
      timeout, std::move(work), [call_key] { release_call_key(call_key); });
  if (!answer) return waiting();
  return std::move(*answer);
}

std::string call_key(std::string_view operation, std::string_view cache_key) {
  return fmt::format("{}\n{}", operation, cache_key);
}

}  // namespace

KeychainStore::KeychainStore(std::string service, std::string account_key,
                             std::chrono::milliseconds timeout,
                             std::shared_ptr<platform::KeychainBackend> backend)
    : service_(std::move(service)),
      account_key_(std::move(account_key)),
      timeout_(timeout),
      backend_(std::move(backend)) {}

std::shared_ptr<KeychainStore> KeychainStore::new_(
    std::string service, std::string_view server_url, std::string_view email,
    std::chrono::milliseconds timeout, std::shared_ptr<platform::KeychainBackend> backend) {
  return std::make_shared<KeychainStore>(
      std::move(service), fmt::format("{} {}", server_url, email), timeout, std::move(backend));
}

std::string KeychainStore::cache_key() const {
  return fmt::format("{}\n{}", service_, account_key_);
}

std::optional<StoredCredentials> KeychainStore::load() {
  auto loaded = load_cached();
  if (!loaded) return std::nullopt;
  return std::move(*loaded);
}

std::expected<Session, std::string> KeychainStore::load_cached() {
  if (auto known = cached(cache_key())) return std::move(*known);
  return read_keychain();
}

std::expected<Session, std::string> KeychainStore::read_keychain() {
  const auto started = std::chrono::steady_clock::now();
  std::string key = cache_key();
  return run_worker_call<ReadAnswer>(
      call_key("get", key), timeout_,
      [backend = backend_, service = service_, account_key = account_key_, key, timeout = timeout_,
       started]() -> ReadAnswer {
        auto read = backend->read_secret(service, account_key);
        if (!read) return std::unexpected(std::move(read.error()));
        Session answer;
        if (*read) {
          // An entry that is not a session counts as none, unlogged: it holds tokens.
          if (auto parsed = StoredCredentials::from_json(**read)) answer = std::move(*parsed);
        }
        record_read(key, answer, started, timeout);
        return answer;
      });
}

void KeychainStore::save(const StoredCredentials& session) {
  std::string key = cache_key();
  const std::optional<Session> known = cached(key);
  if (known && *known && **known == session && !is_memory_only(key)) return;

  put_cached(key, session);
  mark_memory_only(key);
  // The outcome shows in memory_only: a failure, or a write still running, leaves the mark.
  (void)run_worker_call<DoneAnswer>(
      call_key("set", key), timeout_,
      [backend = backend_, service = service_, account_key = account_key_, key,
       text = session.to_json(), written = session]() -> DoneAnswer {
        auto stored = backend->write_secret(service, account_key, text);
        if (!stored) return stored;
        const std::optional<Session> now = cached(key);
        if (!now) return stored;
        if (!*now) {
          // Deleted while the write ran: the entry written must not outlive the sign-out.
          (void)backend->delete_secret(service, account_key);
        } else if (**now == written) {
          clear_memory_only(key);
        }
        // Another session means a newer save came meanwhile: its mark stays.
        return stored;
      });
}

void KeychainStore::delete_() {
  std::string key = cache_key();
  put_cached(key, std::nullopt);
  clear_memory_only(key);
  auto deleted = run_worker_call<DoneAnswer>(
      call_key("delete", key), timeout_,
      [backend = backend_, service = service_, account_key = account_key_]() -> DoneAnswer {
        return backend->delete_secret(service, account_key);
      });
  if (!deleted) {
    logfile::warn(fmt::format(
        "disconnessione: voce del portachiavi non tolta subito ({}); si riprova da sola",
        deleted.error()));
  }
}

bool KeychainStore::memory_only() { return is_memory_only(cache_key()); }

namespace keychain {

std::shared_ptr<protocol::CredentialStore> open_store(std::string service,
                                                      std::string_view server_url,
                                                      std::string_view email) {
  return KeychainStore::new_(std::move(service), server_url, email, kCallTimeout,
                             std::make_shared<platform::OsKeychain>());
}

}  // namespace keychain
}  // namespace service
