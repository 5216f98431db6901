// A CredentialStore for tests of the account's client, with the two places a session lives kept
// apart as in the keychain store: the process's cache and the OS keychain entry. Switches make
// the keychain fail to be read, make saves stay in memory (the keychain refusing writes), and let
// another process replace the keychain entry behind the cache's back, as a second client of the
// same account would after its own refresh.
//
// Where it differs from the keychain store: no worker threads or time limits, and a failed
// keychain write is never retried by the store itself.
//
// Safe to call from any thread; one mutex guards everything.
#pragma once

#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "protocol/credentials.h"

namespace test_support {

class FakeCredentialStore final : public protocol::CredentialStore {
 public:
  FakeCredentialStore() = default;
  // A store whose keychain entry, and the cache, hold `session`.
  explicit FakeCredentialStore(protocol::StoredCredentials session);

  std::optional<protocol::StoredCredentials> load() override;
  // Caches the session; writes it to the keychain entry unless saves stay in memory.
  void save(const protocol::StoredCredentials& session) override;
  void delete_() override;
  bool memory_only() override;
  // The cache when it knows something, else the keychain entry (then cached).
  std::expected<std::optional<protocol::StoredCredentials>, std::string> load_cached() override;
  // The keychain entry, which is then cached.
  std::expected<std::optional<protocol::StoredCredentials>, std::string> read_keychain() override;

  // --- Switches -----------------------------------------------------------------------------

  // Every keychain read from now on fails with `text`; none makes reads work again.
  void set_keychain_read_failure(std::optional<std::string> text);
  // Saves from now on stay in the cache and mark the session memory-only.
  void set_saves_stay_in_memory(bool on);
  // Another process writes the keychain entry; this process's cache keeps what it had.
  void write_keychain_as_other_process(std::optional<protocol::StoredCredentials> session);

  // --- Inspection ---------------------------------------------------------------------------

  std::optional<protocol::StoredCredentials> keychain_entry() const;
  std::size_t saves() const;
  std::size_t keychain_writes() const;
  std::size_t deletes() const;
  std::size_t keychain_reads() const;

 private:
  mutable std::mutex store_mutex_;  // guards everything below
  // Outer none: nothing known yet; inner none: known to hold no session.
  std::optional<std::optional<protocol::StoredCredentials>> cache_;
  std::optional<protocol::StoredCredentials> keychain_;
  bool memory_only_ = false;
  std::optional<std::string> read_failure_;
  bool saves_stay_in_memory_ = false;
  std::size_t saves_ = 0;
  std::size_t keychain_writes_ = 0;
  std::size_t deletes_ = 0;
  std::size_t keychain_reads_ = 0;
};

}  // namespace test_support
