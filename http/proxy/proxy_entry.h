// What a proxy decision is made of: the user's proxy setting, the entries a decision lists in
// the order they are tried, and the decision itself with the notes gathered while making it.
// Display texts never carry proxy credentials: an entry that has them shows
// " (con credenziali)" instead; only client_url, which goes to the transport, holds them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace http::proxy {

// The user's proxy choice for one client.
class ProxySetting {
 public:
  enum class Kind : unsigned char { System, None, Manual };

  static ProxySetting system() { return ProxySetting(Kind::System, {}); }
  static ProxySetting none() { return ProxySetting(Kind::None, {}); }
  static ProxySetting manual(std::string url) { return ProxySetting(Kind::Manual, std::move(url)); }

  Kind kind() const { return kind_; }
  // The proxy URL text of a manual setting, as the user wrote it; empty otherwise.
  const std::string& manual_url() const { return manual_url_; }

  // "auto", "direct" or "manual:" followed by the URL text: the setting's part of a cache key.
  // Holds the manual URL's credentials, so it never goes to the log.
  std::string key_word() const;

  friend bool operator==(const ProxySetting&, const ProxySetting&) = default;

 private:
  ProxySetting(Kind kind, std::string url) : kind_(kind), manual_url_(std::move(url)) {}
  Kind kind_;
  std::string manual_url_;
};

// One way to reach the target: directly, through one HTTP proxy, or a listed way that cannot be
// used (kept so the decision can report it).
struct ProxyEntry {
  enum class Kind : unsigned char { Direct, Proxy, Unsupported };

  Kind kind = Kind::Direct;
  // Proxy: the host (an IPv6 address without brackets), the port, whether the proxy itself is
  // reached over TLS, and "user:password" or "user" exactly as written in its URL.
  std::string host;
  std::uint16_t port = 0;
  bool https = false;
  std::optional<std::string> credentials;
  // Unsupported: why it cannot be used (never with credentials in it).
  std::string reason;

  static ProxyEntry direct() { return {}; }
  static ProxyEntry proxy(std::string host, std::uint16_t port, bool https,
                          std::optional<std::string> credentials = std::nullopt);
  static ProxyEntry unsupported(std::string reason);

  // "DIRECT", "PROXY host:port" or "HTTPS host:port" (an IPv6 host in brackets) with
  // " (con credenziali)" when it has them, or "non supportato: " and the reason.
  std::string display_text() const;

  // For a Proxy entry: the URL handed to the transport, credentials included.
  std::string client_url() const;

  friend bool operator==(const ProxyEntry&, const ProxyEntry&) = default;
};

// Where a decision came from.
enum class ProxySource : unsigned char { Loopback, Setting, System, Environment, Default };

// "Loopback", "Setting", "System", "Environment" or "Default".
const char* source_name(ProxySource source);

struct ProxyDecision {
  std::vector<ProxyEntry> entries;  // never empty once made: a decision always says something
  std::vector<std::string> notes;   // in the order they arose
  ProxySource source = ProxySource::Default;

  // The source's name, ": ", the entries' display texts joined with "; ", and the notes in
  // parentheses joined with "; " when there are any.
  std::string summary() const;

  friend bool operator==(const ProxyDecision&, const ProxyDecision&) = default;
};

}  // namespace http::proxy
