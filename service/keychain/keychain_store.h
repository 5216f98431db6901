// The signed-in session kept in the OS keychain, with a process-wide cache in front of it.
//
// Two facts shape it. A keychain call can block for as long as the desktop shows an unlock
// prompt, so every call runs on a detached worker thread of its own and no caller waits longer
// than the store's timeout for it. And a session the keychain did not take must not sign the user
// out: it stays in the cache, marked memory-only, until a later save reaches the keychain, so
// callers ask `memory_only` instead of receiving a save error.
//
// All state is process-wide, shared by every store made for the same service and account, in
// three tables that live until the process ends, each under a mutex of its own:
// - the credential cache: cache key -> the newest session known (saved here or read from the
//   keychain), or none when the account is known to have none; no entry while nothing is known.
//   An entry is replaced, never removed.
// - the memory-only keys: cache keys whose cached session is not confirmed as written.
// - the pending calls: call keys ("get", "set" or "delete", a line feed, the cache key) of
//   keychain calls that were started and have not returned. While one is pending the same call for
//   the same account does not start again: it answers the waiting text at once.
// The only nesting of their locks is the cache lock, then the memory-only lock, never the other
// way round. No lock is held across a keychain call or a wait.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain/keychain.h"
#include "protocol/credentials.h"

namespace service {

// Holds only its names, its timeout and a share of the adapter; safe to call from any thread.
class KeychainStore final : public protocol::CredentialStore {
 public:
  // The store's own failure: no answer within the timeout, a worker that ended without answering
  // or could not be started, or the same call for the same account still running.
  static constexpr std::string_view kWaitingText =
      "in attesa del portachiavi (finestra di sblocco del sistema)";

  // The store of one account: its entry is filed under `service` with the user name "{server_url}
  // {email}", both as given. Makes no keychain call and cannot fail.
  static std::shared_ptr<KeychainStore> new_(std::string service, std::string_view server_url,
                                             std::string_view email,
                                             std::chrono::milliseconds timeout,
                                             std::shared_ptr<platform::KeychainBackend> backend);

  // The cached session, reading the keychain only while nothing is known; failures read as none.
  std::optional<protocol::StoredCredentials> load() override;
  // Caches the session and writes it to the keychain, unless it is the cached session already
  // confirmed as written.
  void save(const protocol::StoredCredentials& session) override;
  // Records that there is no session, then deletes the keychain entry; a failure is logged.
  void delete_() override;
  bool memory_only() override;
  std::expected<std::optional<protocol::StoredCredentials>, std::string> load_cached() override;
  // Always asks the keychain, and caches what it finds (none for a missing or unreadable entry).
  std::expected<std::optional<protocol::StoredCredentials>, std::string> read_keychain() override;

  KeychainStore(std::string service, std::string account_key, std::chrono::milliseconds timeout,
                std::shared_ptr<platform::KeychainBackend> backend);

 private:
  std::string cache_key() const;

  const std::string service_;
  const std::string account_key_;
  const std::chrono::milliseconds timeout_;
  const std::shared_ptr<platform::KeychainBackend> backend_;
};

namespace keychain {

inline constexpr std::chrono::milliseconds kCallTimeout{8000};

// The store of one account over the desktop's keychain, with a fresh adapter and the 8 s timeout.
std::shared_ptr<protocol::CredentialStore> open_store(std::string service,
                                                      std::string_view server_url,
                                                      std::string_view email);

}  // namespace keychain
}  // namespace service
