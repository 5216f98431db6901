#include "protocol/web_url.h"

#include <cstddef>

#include "platform/text/unicode.h"

namespace protocol {
namespace {

constexpr std::string_view kScheme = "https://";
constexpr std::size_t kMaxLinkBytes = 1024;
constexpr std::size_t kMaxBaseBytes = 255;

bool is_control_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// No white space and no control character anywhere: either could hide part of the link from the
// user or split it where it is shown or logged. Bytes that are not UTF-8 fail too.
bool has_clean_characters(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const auto byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) {
      // ASCII, nearly every byte of a link: its white space and control characters are the
      // bytes up to the space, and DEL.
      if (byte <= 0x20 || byte == 0x7F) return false;
      ++offset;
      continue;
    }
    const std::optional<char32_t> c = platform::unicode::next_code_point(text, offset);
    if (!c || is_control_char(*c) || platform::unicode::is_white_space(*c)) return false;
  }
  return true;
}

// A host name, an IPv4 address or a bracketed IPv6 address, each with an optional port. Only
// ASCII letters, digits and "-.:[]" pass: no "@" (user information that would make the link
// look like it leads elsewhere), no percent escapes, no look-alike letters.
bool is_plain_host(std::string_view host) {
  if (host.empty()) return false;
  for (const char c : host) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == ':' || c == '[' || c == ']';
    if (!plain) return false;
  }
  return true;
}

// `text` passes when it starts with the scheme, fits `max_bytes` and its host, ended by the
// first of `host_ends` or the end of the text, is plain.
bool passes(std::string_view text, std::size_t max_bytes, std::string_view host_ends) {
  if (!text.starts_with(kScheme) || text.size() > max_bytes) return false;
  const std::string_view rest = text.substr(kScheme.size());
  const std::string_view host = rest.substr(0, rest.find_first_of(host_ends));
  return is_plain_host(host) && has_clean_characters(text);
}

}  // namespace

std::optional<std::string_view> checked_web_url_view(std::string_view text) {
  const std::string_view trimmed = platform::unicode::trim_white_space(text);
  if (!passes(trimmed, kMaxLinkBytes, "/?#")) return std::nullopt;
  return trimmed;
}

std::optional<std::string> checked_web_url(std::string_view text) {
  const std::optional<std::string_view> checked = checked_web_url_view(text);
  if (!checked) return std::nullopt;
  return std::string(*checked);
}

std::optional<std::string> checked_web_base_url(std::string_view text) {
  std::string_view trimmed = platform::unicode::trim_white_space(text);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  // Only "/" ends the host here, so a "?" or "#" before the path fails as a host character.
  if (!passes(trimmed, kMaxBaseBytes, "/")) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace protocol
