// The signed-in session and where it is kept. `StoredCredentials` is the session (which server,
// which account, which device, and the two tokens); its compact JSON text is what the OS
// keychain holds. `CredentialStore` is the interface every holder of a session implements: the
// keychain store of the service, and `MemoryCredentialStore`, which keeps one session in process
// memory for a client that must run on a session not (yet) in the keychain: the browser sign-in
// and the confirmation of a pending remote wipe each make their own.
//
// The session carries the refresh and access tokens: it has no log rendering and no stream
// operator, and a failure reading it names what it found by its JSON type only.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/decode_error.h"
#include "protocol/json_record.h"
#include "protocol/sign_in.h"

namespace protocol {

// A plain value, copied freely.
struct StoredCredentials {
  std::string server_url{};
  std::string account_email{};  // empty while a browser sign-in is in progress
  std::string device_id{};
  std::string refresh_token{};
  std::optional<std::string> access_token{};

  static constexpr auto json_declaration() {
    using namespace json_record;
    return declare_secret<StoredCredentials>(
        "StoredCredentials", required("server_url", &StoredCredentials::server_url),
        required("account_email", &StoredCredentials::account_email),
        required("device_id", &StoredCredentials::device_id),
        required("refresh_token", &StoredCredentials::refresh_token),
        optional("access_token", &StoredCredentials::access_token));
  }

  // The session of a fresh token pair; the pair's two lifetimes are not kept.
  static StoredCredentials from_token_pair(std::string server_url, std::string account_email,
                                           const TokenPair& tokens);

  // One compact JSON object, members in declaration order, an absent access token as null.
  std::string to_json() const;
  // The session from its JSON text: the first four members required as texts, the access token
  // absent or null for none, other members skipped, a repeated member a failure, nothing but
  // white space after the object.
  static std::expected<StoredCredentials, DecodeError> from_json(std::string_view text);

  friend bool operator==(const StoredCredentials&, const StoredCredentials&) = default;
};

// Keeps the session of one account. Shared (std::shared_ptr) by its creator and every client on
// it; every implementation is safe to call from any thread.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The session, or none when there is none or it cannot be read now. Never fails.
  virtual std::optional<StoredCredentials> load() = 0;
  // Replaces the session. The outcome of keeping it beyond memory shows in memory_only.
  virtual void save(const StoredCredentials& session) = 0;
  // Forgets the session.
  virtual void delete_() = 0;
  // True while the session held has not been confirmed as written to the OS keychain.
  virtual bool memory_only() = 0;
  // The session as the store knows it, or the store's failure text.
  virtual std::expected<std::optional<StoredCredentials>, std::string> load_cached() = 0;
  // The session as the OS keychain holds it, bypassing what is known in memory, or the store's
  // failure text.
  virtual std::expected<std::optional<StoredCredentials>, std::string> read_keychain() = 0;
};

// One session in process memory and nowhere else; empty when made. Every operation takes a copy
// inside the one lock and does no input or output while holding it, so a reader never sees a
// half-replaced session.
class MemoryCredentialStore final : public CredentialStore {
 public:
  std::optional<StoredCredentials> load() override;
  void save(const StoredCredentials& session) override;
  void delete_() override;
  // Always false: a client on this store never treats its session as one the keychain failed to
  // keep, so it never tries to save it to the keychain later.
  bool memory_only() override { return false; }
  std::expected<std::optional<StoredCredentials>, std::string> load_cached() override {
    return load();
  }
  std::expected<std::optional<StoredCredentials>, std::string> read_keychain() override {
    return load();
  }

 private:
  std::mutex session_mutex_;
  std::optional<StoredCredentials> session_;  // guarded by session_mutex_
};

}  // namespace protocol
