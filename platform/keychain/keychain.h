// The OS keychain: secret texts kept by the desktop's credential store between runs, one text per
// entry, each entry named by a service name and a user name. `KeychainBackend` is the seam the
// credential store's workers call through (tests put a fake behind it); `OsKeychain` is its one
// real implementer, and the free functions in `platform::keychain` are the same three operations
// for callers that hold no adapter (the proxy settings).
//
// Here the store is the freedesktop Secret Service over the session bus, reached through
// libsecret. Our entries are items of one schema of our own, with the two string attributes
// "service" and "username". A missing entry is never a failure: a read gives none and a delete
// succeeds. Every failure is one text, and no text ever carries a secret.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Stateless and safe to call from any number of threads at once. Every call blocks until the
// store answers, which may be as long as an unlock prompt stays open: callers that must not hang
// run it on a worker thread of their own.
class KeychainBackend {
 public:
  virtual ~KeychainBackend() = default;

  // The entry's text, none when there is no such entry, or the failure text.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, std::string> read_secret(
      std::string_view service, std::string_view user) = 0;
  // Creates the entry or replaces its text.
  [[nodiscard]] virtual std::expected<void, std::string> write_secret(std::string_view service,
                                                                      std::string_view user,
                                                                      std::string_view text) = 0;
  // Removes the entry; one that does not exist counts as removed.
  [[nodiscard]] virtual std::expected<void, std::string> delete_secret(std::string_view service,
                                                                       std::string_view user) = 0;
};

// The desktop's Secret Service. Holds nothing: any number may exist.
class OsKeychain final : public KeychainBackend {
 public:
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> read_secret(
      std::string_view service, std::string_view user) override;
  [[nodiscard]] std::expected<void, std::string> write_secret(std::string_view service,
                                                              std::string_view user,
                                                              std::string_view text) override;
  [[nodiscard]] std::expected<void, std::string> delete_secret(std::string_view service,
                                                               std::string_view user) override;
};

namespace keychain {

// The schema name of our items. Searches match it, so another program's items that happen to
// carry the same two attributes are never read, replaced or deleted.
inline constexpr std::string_view kSchemaName = "com.velucarta.Credential";

// The failure texts' fixed parts; the library's own message or the detail follows.
inline constexpr std::string_view kUnreachablePrefix = "Couldn't access platform secure storage: ";
inline constexpr std::string_view kFailurePrefix = "Platform secure storage failure: ";
inline constexpr std::string_view kNotUtf8 = "Data is not UTF-8 encoded";

// The operations of OsKeychain, without an object.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_secret(
    std::string_view service, std::string_view user);
[[nodiscard]] std::expected<void, std::string> write_secret(std::string_view service,
                                                            std::string_view user,
                                                            std::string_view text);
[[nodiscard]] std::expected<void, std::string> delete_secret(std::string_view service,
                                                             std::string_view user);

}  // namespace keychain
}  // namespace platform
