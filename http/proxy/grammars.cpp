/*
 * Reads the textual forms in which proxies and exceptions to them are written, and tells whether a
 * target is excepted. Lists are cut into pieces by split_pieces, each piece is split into host and
 * port, and the result is either a ProxyEntry or a comparison with a Target. The matchers rely on
 * target_of having put the host into lower case, without brackets or trailing dots; they normalise
 * only their own side. Text that cannot be read gives an unsupported entry, an empty optional or a
 * piece that is skipped, so one bad piece does not spoil the rest. No state is kept between calls.
 */
#include "http/proxy/grammars.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <arpa/inet.h>

#include "http/url.h"
#include "platform/text/ascii.h"
#include "platform/text/unicode.h"

namespace http::proxy {
namespace {

namespace unicode = platform::unicode;

using platform::ascii::iequals;
namespace ascii = platform::ascii;

// The result is a view into the argument and is valid only as long as that text lives.
std::string_view trim(std::string_view text) { return unicode::trim_white_space(text); }

// Splits at White_Space and at the ASCII `separators`, dropping empty pieces. A byte that is not
// part of well-formed UTF-8 is kept inside its piece.
std::vector<std::string_view> split_pieces(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t here = offset;
    const std::optional<char32_t> c = unicode::next_code_point(text, offset);
    if (!c) {
      // Steps on by exactly one byte from where the attempt began, so the loop always advances and
      // a valid character right after the bad byte is still seen.
      offset = here + 1;
      continue;
    }
    // The range check has to come before the cast: U+013B cut down to a char would be 0x3B, a
    // semicolon, and would split the piece in the middle of a name.
    const bool separator =
        unicode::is_white_space(*c) ||
        (*c < 0x80 && separators.find(static_cast<char>(*c)) != std::string_view::npos);
    if (separator) {
      // Leaves out empty pieces: "a;;b" gives "a" and "b".
      if (here > start) pieces.push_back(text.substr(start, here - start));
      start = offset;
    }
  }
  if (text.size() > start) pieces.push_back(text.substr(start));
  return pieces;
}

// The characters of a text; a byte outside well-formed UTF-8 becomes a value no character has,
// so it only ever matches the same byte.
std::u32string to_chars(std::string_view text) {
  std::u32string out;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t here = offset;
    if (const auto c = unicode::next_code_point(text, offset)) {
      out.push_back(*c);
    } else {
      // Lies above U+10FFFF, the last code point: byte 0xFF becomes 0x1100FF.
      out.push_back(0x110000 + static_cast<unsigned char>(text[here]));
      offset = here + 1;
    }
  }
  return out;
}

// Decimal digits with an optional leading '+', from 1 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so the value never exceeds 655,359 and cannot overflow however
    // long the text is. Leading zeros are accepted: "0080" is 80.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// A name piece of NO_PROXY or of a bypass list, its port split off.
struct NamePiece {
  std::string_view host;
  std::optional<std::string_view> port;
};

// Only splits: the host's characters are not checked and the port is left as text for port_agrees.
// "[::1]:8443" gives "::1" and "8443"; a missing closing bracket, or anything but a colon after
// it, gives no result.
std::optional<NamePiece> split_name_port(std::string_view piece) {
  if (!piece.empty() && piece.front() == '[') {
    const std::size_t close = piece.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view rest = piece.substr(close + 1);
    if (rest.empty()) return NamePiece{piece.substr(1, close - 1), std::nullopt};
    if (rest.front() != ':') return std::nullopt;
    return NamePiece{piece.substr(1, close - 1), rest.substr(1)};
  }
  // Exactly one colon separates a port. With more of them the piece is taken as a bare IPv6
  // address, so "::1" stays whole and has no port.
  if (std::count(piece.begin(), piece.end(), ':') == 1) {
    const std::size_t colon = piece.find(':');
    return NamePiece{piece.substr(0, colon), piece.substr(colon + 1)};
  }
  return NamePiece{piece, std::nullopt};
}

// True when the piece's port, if it has one, is the target's. A port that does not read as one
// can never be the target's.
bool port_agrees(const NamePiece& piece, std::uint16_t target_port) {
  if (!piece.port) return true;
  const auto port = parse_port(*piece.port);
  return port && *port == target_port;
}

struct IpAddress {
  // An IPv4 address fills only the first four bytes and leaves the others zero.
  int family = 0;  // AF_INET or AF_INET6
  std::array<unsigned char, 16> bytes{};
  unsigned bits() const { return family == AF_INET ? 32 : 128; }
};

std::optional<IpAddress> parse_ip(std::string_view text) {
  // inet_pton needs a terminated string, and the limit leaves room for the zero in the buffer.
  if (text.empty() || text.size() >= 64) return std::nullopt;
  char buffer[64];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  IpAddress address;
  if (inet_pton(AF_INET, buffer, address.bytes.data()) == 1) {
    address.family = AF_INET;
    return address;
  }
  if (inet_pton(AF_INET6, buffer, address.bytes.data()) == 1) {
    address.family = AF_INET6;
    return address;
  }
  return std::nullopt;
}

// Needs bits to be no more than the address has, which block_matches checks first. At 128 bits the
// function returns before it would index byte 16, because no bits are left over.
bool same_prefix(const IpAddress& a, const IpAddress& b, unsigned bits) {
  const unsigned whole = bits / 8;
  if (std::memcmp(a.bytes.data(), b.bytes.data(), whole) != 0) return false;
  const unsigned rest = bits % 8;
  if (rest == 0) return true;
  // For a /12 prefix one whole byte is compared and four bits remain, so the mask is 0xF0.
  const unsigned mask = (0xFFu << (8 - rest)) & 0xFFu;
  return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

struct AddressBlock {
  IpAddress address;
  std::uint64_t prefix = 0;
};

// "address/length" with a decimal length of at most 2^32-1 (a leading '+' allowed).
std::optional<AddressBlock> parse_block(std::string_view piece) {
  // The piece must contain a slash, as the caller has made sure; without one, the whole text would
  // also be read as the length.
  const std::size_t slash = piece.find('/');
  const auto address = parse_ip(piece.substr(0, slash));
  if (!address) return std::nullopt;
  std::string_view length = piece.substr(slash + 1);
  if (!length.empty() && length.front() == '+') length.remove_prefix(1);
  if (length.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : length) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Keeps the value far below the 64-bit limit. Whether the length suits the address family is
    // left to block_matches.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return AddressBlock{*address, value};
}

bool block_matches(const AddressBlock& block, std::string_view host) {
  const auto target = parse_ip(host);
  if (!target || target->family != block.address.family) return false;
  if (block.prefix > target->bits()) return false;
  return same_prefix(block.address, *target, static_cast<unsigned>(block.prefix));
}

// A name without a dot, such as "intranet", counts as local, and so does an empty host. Looking
// for a colon as well keeps IPv6 addresses, which may have no dots, from passing as such names.
bool is_local_host(std::string_view host) {
  return host.empty() || host.find_first_of(".:") == std::string_view::npos ||
         is_loopback_name(host) || is_loopback_address(host);
}

// A letter, then letters, digits, "+", "-" or ".": what may stand before "://" or as a list key.
bool is_scheme_name(std::string_view text) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !letter(text.front())) return false;
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

// "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address.
bool reads_as_host(std::string_view authority) {
  // Only success matters here, so the default port of 1 is just a valid filler.
  if (!parse_host_port(authority, 1)) return false;
  // parse_host_port lets colons through in a host, so "a:b:c" would pass it; several colons are
  // accepted only for a real IPv6 address or inside brackets.
  return authority.starts_with('[') || std::count(authority.begin(), authority.end(), ':') <= 1 ||
         parse_ip(authority);
}

std::string_view without_brackets(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return host;
}

}  // namespace

// Gives the form in which hosts are compared: "LocalHost." becomes "localhost" and "[::1]" becomes
// "::1".
std::string matching_host(std::string_view host) {
  host = without_brackets(host);
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return ascii::to_lower(host);
}

// The port falls back to 443 when the URL has neither a port of its own nor one implied by its
// scheme.
Target target_of(const Url& url) {
  return Target{ascii::to_lower(url.scheme()), matching_host(url.host()),
                url.effective_port().value_or(443)};
}

// Expects the form made by matching_host, as case and a trailing dot are not handled here. The dot
// in the suffix keeps "notlocalhost" out.
bool is_loopback_name(std::string_view host) {
  constexpr std::string_view kName = "localhost";
  constexpr std::string_view kSuffix = ".localhost";
  return host == kName || (host.size() > kSuffix.size() && host.ends_with(kSuffix));
}

bool is_loopback_address(std::string_view host) {
  const auto address = parse_ip(host);
  if (!address) return false;
  if (address->family == AF_INET) return address->bytes[0] == 127;
  static constexpr std::array<unsigned char, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0,
                                                            0, 0, 0, 0, 0, 0, 0, 1};
  return address->bytes == kLoopback6;
}

// Does not report failure separately: a text that cannot be used becomes an unsupported entry
// whose reason names at most the scheme, not the address or its credentials.
ProxyEntry parse_proxy_url(std::string_view text) {
  std::string written(trim(text));
  // Without this, "p1:3128" has no scheme to parse, and its host could be taken for one.
  if (written.find("://") == std::string::npos) written = "http://" + written;
  const auto url = Url::parse(written);
  if (!url) return ProxyEntry::unsupported("indirizzo del proxy non valido");
  const std::string scheme = ascii::to_lower(url->scheme());
  if (scheme != "http" && scheme != "https") return ProxyEntry::unsupported("schema " + scheme);
  const std::string host(without_brackets(url->host()));
  if (host.empty()) return ProxyEntry::unsupported("indirizzo del proxy senza host");
  const bool https = scheme == "https";
  const std::uint16_t port = url->port().value_or(https ? 443 : 80);
  std::optional<std::string> credentials;
  if (url->password()) {
    // With a password the colon is written even if the user is missing; a user alone is kept
    // without one.
    credentials = url->user().value_or("") + ":" + *url->password();
  } else if (url->user()) {
    credentials = *url->user();
  }
  return ProxyEntry::proxy(host, port, https, std::move(credentials));
}

// Gives no result for an unclosed bracket, a bad port, an empty host or a character outside the
// allowed set. Trailing slashes are dropped first, so "p:8080/" reads as "p:8080".
std::optional<HostPort> parse_host_port(std::string_view text, std::uint16_t default_port) {
  text = trim(text);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  std::string_view host;
  std::optional<std::string_view> port_text;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port_text = rest.substr(1);
    }
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    const std::size_t colon = text.find(':');
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  } else {
    // No colon at all, or several: the latter is a bare IPv6 address and takes the default port.
    host = text;
  }
  std::uint16_t port = default_port;
  if (port_text) {
    const auto parsed = parse_port(*port_text);
    // A port that is written but unreadable is refused and not replaced by the default; this
    // includes "p:" with nothing after the colon.
    if (!parsed) return std::nullopt;
    port = *parsed;
  }
  if (host.empty()) return std::nullopt;
  for (const char c : host) {
    // The colon and the percent sign are there for IPv6 addresses and their zones. As '@' is
    // missing, an address with user information is refused here.
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '%' || c == '-' || c == '.' || c == ':' ||
                         c == '_';
    if (!allowed) return std::nullopt;
  }
  return HostPort{std::string(host), port};
}

// Entries keep their written order within two groups: those without a key, and those whose key is
// the target's scheme or "socks". If the second group has entries it is returned alone, so for an
// https target "a:1;https=b:2" gives only b:2.
std::vector<ProxyEntry> parse_proxy_list(std::string_view text, std::string_view target_scheme) {
  std::vector<ProxyEntry> general;
  std::vector<ProxyEntry> for_scheme;
  bool other_scheme_seen = false;
  const std::string scheme = ascii::to_lower(target_scheme);
  for (const std::string_view piece : split_pieces(text, ";")) {
    if (iequals(piece, "DIRECT")) {
      general.push_back(ProxyEntry::direct());
      continue;
    }
    std::optional<std::string> key;
    std::string_view value = piece;
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      key = ascii::to_lower(trim(piece.substr(0, eq)));
      value = trim(piece.substr(eq + 1));
    }
    std::optional<std::string> proxy_scheme;
    std::string_view address = value;
    if (const std::size_t sep = value.find("://"); sep != std::string_view::npos) {
      proxy_scheme = ascii::to_lower(value.substr(0, sep));
      address = value.substr(sep + 3);
    }
    ProxyEntry entry;
    const bool plain = !proxy_scheme || *proxy_scheme == "http";
    const bool tls = proxy_scheme && *proxy_scheme == "https";
    // A "socks" key makes the entry unsupported whatever scheme its address names.
    if (key == "socks" || (!plain && !tls)) {
      // This text is shown in the decision's notes, so the user information is taken out first.
      entry = ProxyEntry::unsupported(without_user_info(piece));
    } else if (const auto host_port = parse_host_port(address, tls ? 443 : 80)) {
      entry = ProxyEntry::proxy(host_port->host, host_port->port, tls);
    } else {
      entry = ProxyEntry::unsupported(without_user_info(piece));
    }
    if (!key) {
      general.push_back(std::move(entry));
    } else if (*key == scheme || *key == "socks") {
      for_scheme.push_back(std::move(entry));
    } else {
      // Only the fact is remembered; it matters when nothing else in the list applies.
      other_scheme_seen = true;
    }
  }
  if (!for_scheme.empty()) return for_scheme;
  if (!general.empty()) return general;
  // A list that names proxies for other schemes only is still an answer: with "ftp=p:1" an https
  // target goes direct, whereas an empty result would mean that the list held nothing.
  if (other_scheme_seen) return {ProxyEntry::direct()};
  return {};
}

// Goes back only to the last star, so it needs no recursion. For "*.a" against "x.b.a", the first
// dot matches but 'b' is not 'a', so the star takes in more characters until the second dot, and
// the rest then matches to the end.
bool wildcard_matches(std::u32string_view pattern, std::u32string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::optional<std::size_t> star;  // the last star met in the pattern
  std::size_t star_text = 0;        // where the text stood when that star was met
  while (t < text.size()) {
    // Tested before equality, so a star in the pattern keeps its meaning even where the text has a
    // star too.
    if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star) {
      // Let the last star take one more character and try the rest again from there.
      p = *star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  // The text is used up, so anything left in the pattern other than stars means no match.
  return p == pattern.size();
}

bool bypass_matches(std::string_view bypass, const Target& target) {
  for (std::string_view piece : split_pieces(bypass, ";,")) {
    // Excepts no target here and must not be tried as a host pattern.
    if (iequals(piece, "<-loopback>")) continue;
    if (iequals(piece, "<local>")) {
      if (is_local_host(target.host)) return true;
      continue;
    }
    if (const std::size_t sep = piece.find("://"); sep != std::string_view::npos) {
      // A scheme prefix narrows the piece to targets of that scheme; the rest is then read like
      // any other piece.
      if (!iequals(piece.substr(0, sep), target.scheme)) continue;
      piece = piece.substr(sep + 3);
    }
    while (!piece.empty() && piece.back() == '/') piece.remove_suffix(1);
    const auto name = split_name_port(piece);
    if (!name || !port_agrees(*name, target.port)) continue;
    // The pattern has to cover the whole host: "corp.example" does not match "a.corp.example",
    // which needs "*.corp.example". In no_proxy_matches a plain name covers the names below it as
    // well.
    if (wildcard_matches(to_chars(ascii::to_lower(name->host)), to_chars(target.host))) return true;
  }
  return false;
}

bool no_proxy_matches(std::string_view value, const Target& target) {
  for (const std::string_view piece : split_pieces(value, ",")) {
    if (piece == "*") return true;
    if (piece.find('/') != std::string_view::npos) {
      // A piece that reads as an address block is judged as one and nothing else; any other piece
      // with a slash goes on to be compared as a name.
      if (const auto block = parse_block(piece)) {
        if (block_matches(*block, target.host)) return true;
        continue;
      }
    }
    const auto name = split_name_port(piece);
    if (!name || !port_agrees(*name, target.port)) continue;
    // Leading stars and dots are dropped, so "*.corp.example", ".corp.example" and "corp.example"
    // mean the same: the name itself and those below it.
    std::string_view host = name->host;
    while (!host.empty() && host.front() == '*') host.remove_prefix(1);
    while (!host.empty() && host.front() == '.') host.remove_prefix(1);
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    // Nothing but stars and dots was left, as in "*:8080"; such a piece is skipped, and only a
    // bare "*" excepts everything.
    if (host.empty()) continue;
    const std::string wanted = ascii::to_lower(host);
    if (target.host == wanted) return true;
    // The character before the suffix must be a dot. In "files.corp.example" (18 characters) the
    // wanted "corp.example" has 12, so index 5 is looked at and holds the dot; "mycorp.example"
    // has a 'y' there and does not match.
    if (target.host.size() > wanted.size() && target.host.ends_with(wanted) &&
        target.host[target.host.size() - wanted.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::string without_user_info(std::string_view piece) {
  // [key "="] [scheme "://"] authority [path]: a key or a scheme is taken only where the text
  // before its separator is a scheme name, so a "://" or an "=" inside the user information or
  // the path never moves the authority away from the credentials.
  std::size_t start = 0;
  if (const std::size_t eq = piece.find('=');
      eq != std::string_view::npos && is_scheme_name(trim(piece.substr(0, eq)))) {
    start = eq + 1;
  }
  if (const std::size_t sep = piece.find("://", start);
      sep != std::string_view::npos && is_scheme_name(trim(piece.substr(start, sep - start)))) {
    start = sep + 3;
  }
  // The authority normally ends at the first of these characters, so an '@' in a path is not taken
  // for the end of the credentials.
  std::size_t end = piece.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = piece.size();
  std::string_view authority = piece.substr(start, end - start);
  // What follows the authority's last '@' must be a host; where it is not, a '/', '?' or '#'
  // written raw in a password cut the authority short: in doubt, the rest of the piece is
  // taken as the authority.
  const std::size_t last_at = authority.rfind('@');
  if (!reads_as_host(last_at == std::string_view::npos ? authority
                                                       : authority.substr(last_at + 1))) {
    authority = piece.substr(start);
  }
  // The last '@' is used because a password may itself contain one.
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(piece);
  // The key and scheme before the authority are kept, so the text still shows what kind of entry
  // it was.
  std::string out(piece.substr(0, start));
  out += piece.substr(start + at + 1);
  return out;
}

}  // namespace http::proxy
