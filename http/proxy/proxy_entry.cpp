/*
 * Turns proxy settings, entries and decisions into text: a setting's key word for the decision
 * cache, an entry's display text and its URL for the transport. A decision's summary is built from
 * the display texts of its entries, so credentials put into a display text would spread to every
 * summary. The two ProxyEntry factories fill just the fields of their kind and leave the others at
 * their defaults.
 */
#include "http/proxy/proxy_entry.h"

#include "http/url.h"

namespace http::proxy {

std::string ProxySetting::key_word() const {
  switch (kind_) {
    case Kind::System:
      return "auto";
    case Kind::None:
      return "direct";
    case Kind::Manual:
      // The URL text goes in unchanged, so two manual settings share a key word only when their
      // texts are identical.
      return "manual:" + manual_url_;
  }
  return "auto";
}

ProxyEntry ProxyEntry::proxy(std::string host, std::uint16_t port, bool https,
                             std::optional<std::string> credentials) {
  ProxyEntry entry;
  entry.kind = Kind::Proxy;
  entry.host = std::move(host);
  entry.port = port;
  entry.https = https;
  entry.credentials = std::move(credentials);
  return entry;
}

ProxyEntry ProxyEntry::unsupported(std::string reason) {
  ProxyEntry entry;
  entry.kind = Kind::Unsupported;
  entry.reason = std::move(reason);
  return entry;
}

std::string ProxyEntry::display_text() const {
  switch (kind) {
    case Kind::Direct:
      return "DIRECT";
    case Kind::Proxy: {
      std::string out = https ? "HTTPS " : "PROXY ";
      out += Url::host_for_url(host) + ":" + std::to_string(port);
      if (credentials) out += " (con credenziali)";
      return out;
    }
    case Kind::Unsupported:
      return "non supportato: " + reason;
  }
  return "DIRECT";
}

std::string ProxyEntry::client_url() const {
  std::string out = https ? "https://" : "http://";
  if (credentials) out += *credentials + "@";
  out += Url::host_for_url(host) + ":" + std::to_string(port);
  return out;
}

const char* source_name(ProxySource source) {
  switch (source) {
    case ProxySource::Loopback:
      return "Loopback";
    case ProxySource::Setting:
      return "Setting";
    case ProxySource::System:
      return "System";
    case ProxySource::Environment:
      return "Environment";
    case ProxySource::Default:
      return "Default";
  }
  return "Default";
}

namespace {
template <typename Items, typename Text>
std::string joined(const Items& items, Text text) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    // The separator precedes every item but the first, so an empty list gives an empty string.
    if (!first) out += "; ";
    first = false;
    out += text(item);
  }
  return out;
}
}  // namespace

std::string ProxyDecision::summary() const {
  std::string out = std::string(source_name(source)) + ": ";
  out += joined(entries, [](const ProxyEntry& e) { return e.display_text(); });
  if (!notes.empty()) {
    out += " (" + joined(notes, [](const std::string& n) { return n; }) + ")";
  }
  return out;
}

}  // namespace http::proxy
