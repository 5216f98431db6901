// The manual proxy's URL from its parts, as the settings hold them: "http://", the user
// information when there is a user name, the host as the URL parser reads it (ASCII letters
// lower-cased, an IPv6 address in brackets), and the port unless it is the scheme's default.
// User and password are percent-encoded with the URL Standard's userinfo set, so no character
// of theirs can end the user information early or change the host that is reached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app::settings {

// `text` with every byte of the userinfo percent-encode set written as "%XX" (upper-case hex):
// controls, space, bytes above 0x7E (each byte of a non-ASCII character), and
// " # < > ? ` { } / : ; = @ [ \ ] ^ |. A "%" stays as it is.
std::string userinfo_encode(std::string_view text);

// The URL text, or none when "http://{host}:{port}" does not parse as exactly a host and that
// port (a host holding "/", "@", "?" or "#" would make it mean another place). An empty user
// puts no user information in; the password goes in only with a user.
std::optional<std::string> manual_proxy_url(std::string_view host, std::uint16_t port,
                                            std::string_view user,
                                            std::optional<std::string_view> password);

}  // namespace app::settings
