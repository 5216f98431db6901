// The one URL parser of the client: an absolute URL taken apart by libcurl's URL interface, so
// what we check, match and connect to is read exactly as the transport will read it. Texts are
// kept as written: percent-escapes in the user, password, path and query stay escaped, and the
// scheme comes back lower-cased. The host of an IPv6 address is held without its brackets.
//
// A Url is a plain value: copy it freely, share it between threads read-only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct UrlError {
  std::string message;  // curl's own words for what is wrong
};

class Url {
 public:
  // Parses an absolute URL ("scheme://…"). Any scheme is taken, not only those curl can fetch,
  // so a proxy URL of an unsupported kind still parses and can be told apart by its scheme.
  [[nodiscard]] static std::expected<Url, UrlError> parse(std::string_view text);

  const std::string& scheme() const { return scheme_; }
  // Empty when the URL has no host; an IPv6 address without brackets.
  const std::string& host() const { return host_; }
  // The port written in the URL, if any.
  std::optional<std::uint16_t> port() const { return port_; }
  // The well-known port of the scheme (80 for http, 443 for https, …), if curl knows one.
  std::optional<std::uint16_t> default_port() const { return default_port_; }
  // The port written, else the scheme's default, else none.
  std::optional<std::uint16_t> effective_port() const { return port_ ? port_ : default_port_; }
  const std::optional<std::string>& user() const { return user_; }
  const std::optional<std::string>& password() const { return password_; }
  // At least "/" for a URL with a host.
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // "scheme://host" with ":port" when a port is written and differs from the scheme's default;
  // an IPv6 host in brackets. No user information, path or query.
  std::string origin() const;

  // This URL with its path and query replaced (none: no query) and its fragment dropped. Both
  // texts go in and come back exactly as written, so they must already be escaped; a path
  // holding '?' or '#', or a query holding '#', is refused. A path without its leading '/' gets
  // one.
  [[nodiscard]] std::expected<Url, UrlError> with_path_and_query(
      std::string_view path, std::optional<std::string_view> query) const;

  // This URL with the ASCII capitals of its host lowered, the way a browser writes an address;
  // every other part as it is.
  [[nodiscard]] std::expected<Url, UrlError> with_lower_case_host() const;

  // The whole URL in curl's normalised form (user information included).
  const std::string& text() const { return text_; }

  // The host as it goes in a URL: in brackets when it holds ':'.
  static std::string host_for_url(std::string_view host);

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::optional<std::uint16_t> default_port_;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Whether the two URLs lie on the same site: equal scheme, host and port, the scheme's default
// port standing for a missing one.
bool same_site(const Url& a, const Url& b);

}  // namespace http
