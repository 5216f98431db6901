// The shared state of one signed-in account on one archive server: its request machinery, the
// access token handed to requests, the in-memory copy of the stored session, the single-flight
// token refresh, and the flags the service and the fleet read (session kept only in memory,
// remote wipe asked for). Every client of the account's spaces holds the same object, so all of
// them share one token, one refresh and one session copy.
//
// Refresh. One run at a time holds the refresh lock from its first attempt to its outcome,
// through the waits between retries (close to a minute at worst): every request that needs a new
// token queues on the lock and then finds either the run's token or, when the run began after
// the request read `refresh_epoch`, the run's failure, without asking the server again. A refresh
// token the server refuses is checked against the keychain first: another process holding the
// same entry may have refreshed and rotated it.
//
// Locks, and what each guards:
// - the refresh lock: the last run's failure; also held by whoever reads or replaces the whole
//   session in one step (`session_snapshot`, `forget_session`);
// - the token mutex: the cached access token;
// - the session mutex: the session copy, held across the store's first load so concurrent first
//   loads wait for one read;
// - the instant mutex: when the keychain last refused a save.
// Order: the refresh lock before the token and the session mutexes; the token mutex is never
// held while waiting for the refresh lock. The token and instant mutexes guard only a copy or
// an assignment. `refresh_epoch` changes only under the refresh lock; the epoch, the two wipe
// flags and `memory_only` are atomics, read without a lock.
//
// Secrets: tokens live only in the session copy, the token cache, the store and the requests'
// headers. No text made here (errors, descriptions) ever holds one.
//
// Shared (std::shared_ptr) by every client of the account and the service; any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/core/client_config.h"
#include "http/core/http_core.h"
#include "http/handoff_error.h"
#include "http/logo_fetch.h"
#include "protocol/client_error.h"
#include "protocol/credentials.h"
#include "protocol/sign_in.h"

namespace http {

class ApiClient;
class SpaceClient;

// Proof that its holder owns the account's refresh lock, with the failure the lock guards. Made
// only by ApiClient::lock_refresh; the lock is released when it goes.
class RefreshRun {
 public:
  RefreshRun(RefreshRun&&) = default;
  // The failure of the most recent refresh run; none after a successful one.
  const std::optional<protocol::ClientError>& last_failure() const { return *last_failure_; }

 private:
  friend class ApiClient;
  RefreshRun(std::unique_lock<std::mutex> lock, std::optional<protocol::ClientError>& failure)
      : lock_(std::move(lock)), last_failure_(&failure) {}

  std::unique_lock<std::mutex> lock_;
  std::optional<protocol::ClientError>* last_failure_;
};

class ApiClient {
 public:
  // After a save that stayed in memory, how long until the session is saved again.
  static constexpr std::uint64_t kKeychainRetryIntervalMs = 30'000;
  // A refresh run retries at these times after its first attempt started, and starts none once
  // more than kRefreshGiveUpMs have passed.
  static constexpr std::uint64_t kRefreshRetryDeadlinesMs[] = {2'000, 5'000, 12'000, 25'000,
                                                               45'000};
  static constexpr std::uint64_t kRefreshGiveUpMs = 54'999;

  // Whether the server supports remote wipe, as far as this client knows.
  enum class WipeSupport : std::uint8_t { Unknown, Supported, NotSupported };

  // The account's client on the address the user typed. An address the core refuses is its
  // error. The refresh loop sleeps on the environment's clock.
  [[nodiscard]] static std::expected<std::shared_ptr<ApiClient>, protocol::ClientError> create(
      std::string_view address, HttpClientConfig config,
      std::shared_ptr<protocol::CredentialStore> store, ClientEnvironment environment);

  // The client of the account's personal space, on a new account client; with the system's
  // environment, or the one given.
  [[nodiscard]] static std::expected<std::shared_ptr<SpaceClient>, protocol::ClientError> new_(
      std::string_view address, HttpClientConfig config,
      std::shared_ptr<protocol::CredentialStore> store);
  [[nodiscard]] static std::expected<std::shared_ptr<SpaceClient>, protocol::ClientError> new_(
      std::string_view address, HttpClientConfig config,
      std::shared_ptr<protocol::CredentialStore> store, ClientEnvironment environment);

  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  HttpCore& core() { return *core_; }

  // The session: the copy held, else the store's (read once, even by concurrent first callers).
  // Keychain with the store's text when it cannot be read; Api invalid_refresh_token "nessuna
  // credenziale salvata" when there is none (nothing is deleted).
  [[nodiscard]] std::expected<protocol::StoredCredentials, protocol::ClientError>
  load_credentials();
  // Saves through the store and notes whether the save stayed in process memory.
  void store_credentials(const protocol::StoredCredentials& session);

  // Counts finished refresh runs; read before asking for a token, to tell which runs a caller
  // waited behind.
  std::uint64_t refresh_epoch() const { return refresh_epoch_.load(); }

  // An access token for the next request: the cached one, the stored session's, or a refreshed
  // one when the session has none. `epoch_seen` is refresh_epoch() as read before this call.
  [[nodiscard]] std::expected<std::string, protocol::ClientError> ensure_fresh_token(
      std::uint64_t epoch_seen);

  // Waits for the refresh lock.
  [[nodiscard]] RefreshRun lock_refresh();
  // A new access token, unless one arrived while the caller waited for the lock (a token other
  // than `stale_token`, the one the server just refused; none when there was no token at all),
  // or a run that started after `epoch_seen` has already failed, whose failure is then given.
  [[nodiscard]] std::expected<std::string, protocol::ClientError> refresh_session(
      RefreshRun& run, const std::optional<std::string>& stale_token, std::uint64_t epoch_seen);

  // One POST auth/refresh with `refresh_token`.
  [[nodiscard]] std::expected<protocol::TokenPair, protocol::ClientError> call_refresh(
      const std::string& refresh_token);
  // What a failed refresh means to the callers: a refused session is deleted, a wipe answer is
  // checked, a server failure reads as a transient network failure ("refresh_server_error: ").
  [[nodiscard]] protocol::ClientError on_refresh_error(protocol::ClientError error);
  // A device_wipe refusal: on a server that supports remote wipe it is recorded and given
  // unchanged; elsewhere it becomes code unknown with the raw code "device_wipe".
  [[nodiscard]] protocol::ClientError check_wipe_request(protocol::ClientError error);
  // Deletes the session from the store and from memory.
  void delete_credentials();
  // While the last save stayed in memory, saves the session again once the retry interval has
  // passed; only tries the refresh lock, never waits for it.
  void retry_keychain_save();

  // The session with the freshest access token, none when there is none.
  std::optional<protocol::StoredCredentials> session_snapshot();
  // Deletes the session with the refresh lock held, so no refresh can save it again meanwhile.
  void forget_session();
  void set_wipe_support(bool supported);
  WipeSupport wipe_support() const { return wipe_support_.load(); }
  bool wipe_requested() const { return wipe_requested_.load(); }
  bool credentials_memory_only() const { return memory_only_.load(); }

  // --- Requests of the account beside the sync operations ---------------------------------

  // Whether new legal terms must be accepted and that is enforced. None when it is not known
  // now: no access token cached yet (then nothing is sent), or any failure. Never loads the
  // session, never refreshes, never fails.
  std::optional<bool> legal_status(SpaceClient& client);
  // The organisation's logo of the light or the dark theme, sent with the saved ETag (none:
  // unconditional). A logo over kLogoMaxBytes is refused without reading further.
  [[nodiscard]] std::expected<LogoFetch, protocol::ClientError> download_logo(
      SpaceClient& client, const std::optional<std::string>& saved_etag, bool dark);
  // A link that opens `target` (a path of the archive's web application, "/…") signed in,
  // asked within `limit`; always on the site of the server's address.
  [[nodiscard]] std::expected<std::string, HandoffError> web_handoff(
      SpaceClient& client, std::string_view target, std::chrono::milliseconds limit);

 private:
  ApiClient(std::unique_ptr<HttpCore> core, std::shared_ptr<protocol::CredentialStore> store);

  // The attempts of one run and what follows from their outcome.
  std::expected<std::string, protocol::ClientError> run_refresh();
  std::expected<protocol::TokenPair, protocol::ClientError> attempt_with_retries(
      const std::string& refresh_token);
  // Takes the new tokens into `session`, keeps and saves it, caches the access token.
  std::string adopt(protocol::StoredCredentials session, const protocol::TokenPair& tokens);
  // The refused session may have been refreshed by another process sharing the keychain entry.
  std::expected<std::string, protocol::ClientError> recover_from_keychain(
      const std::string& refused_token, protocol::ClientError refusal);

  const std::unique_ptr<HttpCore> core_;
  const std::shared_ptr<protocol::CredentialStore> store_;
  platform::Clock& clock_;

  std::mutex token_mutex_;  // guards cached_access_token_
  std::optional<std::string> cached_access_token_;
  std::mutex refresh_mutex_;  // the refresh lock; guards last_refresh_failure_
  std::optional<protocol::ClientError> last_refresh_failure_;
  std::mutex session_mutex_;  // guards session_copy_
  std::optional<protocol::StoredCredentials> session_copy_;
  std::mutex instant_mutex_;  // guards keychain_unavailable_since_ms_
  std::optional<std::uint64_t> keychain_unavailable_since_ms_;

  std::atomic<std::uint64_t> refresh_epoch_{0};
  // Written by the save and the deletion, read by every request's keychain catch-up.
  std::atomic<bool> memory_only_{false};
  std::atomic<WipeSupport> wipe_support_{WipeSupport::Unknown};
  std::atomic<bool> wipe_requested_{false};
};

}  // namespace http
