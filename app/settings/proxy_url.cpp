/*
 * Builds the manual proxy's URL in two passes. The host and port are first parsed without any user
 * information, to check that they mean nothing more than a host and a port; the final text is then
 * put together from the parsed host and the encoded user and password.
 */
#include "app/settings/proxy_url.h"

#include <string_view>

#include "http/url.h"
#include "platform/text/ascii.h"

namespace app::settings {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::string_view kUserinfoSet = "\"#<>?`{}/:;=@[\\]^|";

bool in_userinfo_set(unsigned char c) {
  return c <= 0x20 || c > 0x7E || kUserinfoSet.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string userinfo_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, so that a byte such as 0xC3 gives the table indexes 12 and 3, hence "%C3", and
    // never a negative index.
    const auto c = static_cast<unsigned char>(ch);
    if (in_userinfo_set(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::optional<std::string> manual_proxy_url(std::string_view host, std::uint16_t port,
                                            std::string_view user,
                                            std::optional<std::string_view> password) {
  const std::string written = "http://" + std::string(host) + ":" + std::to_string(port);
  auto url = http::Url::parse(written);
  // A host of "a/b" with port 8080 reads as host "a" with the path "/b:8080", and is refused here.
  if (!url || url->host().empty() || url->port() != port || url->user() || url->password() ||
      url->path() != "/" || url->query() || url->fragment()) {
    return std::nullopt;
  }
  std::string text = "http://";
  if (!user.empty()) {
    text += userinfo_encode(user);
    if (password) {
      text += ':';
      text += userinfo_encode(*password);
    }
    text += '@';
  }
  text += http::Url::host_for_url(platform::ascii::to_lower(url->host()));
  // Port 80 is the default of http and is left out; 8080 is written.
  if (url->port() != url->default_port()) {
    text += ':';
    text += std::to_string(port);
  }
  // Built from its parts, the text has no path, so no trailing "/" to remove.
  return text;
}

}  // namespace app::settings
