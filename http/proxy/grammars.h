// The proxy texts the client reads, each a pure function: a proxy URL (the manual setting and
// the environment variables), a Windows-style proxy list ("http=p1:8080;https=p2:8443 DIRECT"),
// a host with an optional port, the Windows-style bypass list ("*.corp;<local>") and the
// NO_PROXY exclusion list. White space means Unicode White_Space throughout.
//
// Nothing here fails: a piece that cannot be used becomes an Unsupported entry or simply does
// not match, and never stops the reading of the other pieces. Texts taken from a piece into an
// Unsupported entry lose their user information first, so a password written in a system or
// environment setting cannot reach a note or the log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/proxy/proxy_entry.h"

namespace http {
class Url;
}

namespace http::proxy {

// The target of a decision as the matchers see it: the URL's scheme, its host without brackets
// and trailing dots in ASCII lower case, and its port (written, else the scheme's, else 443).
struct Target {
  std::string scheme;
  std::string host;
  std::uint16_t port = 443;
};
Target target_of(const Url& url);

// `host` without leading '[' and trailing ']', then without trailing '.', ASCII lower-cased.
std::string matching_host(std::string_view host);

// "localhost" or a name ending in ".localhost" (a matching host).
bool is_loopback_name(std::string_view host);
// An IPv4 address whose first byte is 127, or the IPv6 address ::1.
bool is_loopback_address(std::string_view host);

// A proxy URL: "http://" is assumed without a scheme; only http and https proxies are usable;
// the port defaults by scheme; credentials are kept exactly as written.
ProxyEntry parse_proxy_url(std::string_view text);

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const HostPort&, const HostPort&) = default;
};
// "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address; trailing '/' ignored.
std::optional<HostPort> parse_host_port(std::string_view text, std::uint16_t default_port);

// The entries of a proxy list for a target scheme: the entries keyed for that scheme when there
// are any, else the unkeyed ones, else DIRECT when only other schemes were named, else none.
std::vector<ProxyEntry> parse_proxy_list(std::string_view text, std::string_view target_scheme);

// Whether a Windows-style bypass list exempts the target from the proxy.
bool bypass_matches(std::string_view bypass, const Target& target);

// Whether a NO_PROXY value (names, ".domains", "*.domains", "name:port", address blocks, "*")
// excludes the target.
bool no_proxy_matches(std::string_view value, const Target& target);

// `piece` without the user information of its authority (up to the last '@' before the path).
// The authority starts after a leading "key=" and then a "scheme://", each taken only where what
// stands before its separator is a scheme name; else at the start of the piece or of the value.
std::string without_user_info(std::string_view piece);

// Whether `pattern`, where '*' stands for any run of characters, covers all of `text`.
// Greedy with a return to the last star, so time grows with the product of the lengths at
// worst, never exponentially.
bool wildcard_matches(std::u32string_view pattern, std::u32string_view text);

}  // namespace http::proxy
