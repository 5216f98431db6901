// The check every web address from the server passes before the client keeps it, shows it or
// opens it in the user's browser: only plain https links to an ordinary host, with nothing that
// could disguise where the link leads (user information, white space, control characters,
// unusual host characters). A value that fails is treated as absent, never as an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace protocol {

// A link to a page: the text trimmed of white space when it is an "https://" link of at most
// 1024 bytes whose host (up to the first "/", "?" or "#") is a plain name, address or
// bracketed address with an optional port; else none.
std::optional<std::string> checked_web_url(std::string_view text);
// The same check, giving the trimmed link as a part of `text`, for a reader that owns the text
// and keeps it without a copy.
std::optional<std::string_view> checked_web_url_view(std::string_view text);

// The base address of an archive server: trimmed, without trailing "/", at most 255 bytes, an
// "https://" address with a plain host and an optional path (no query, no fragment before the
// path); else none.
std::optional<std::string> checked_web_base_url(std::string_view text);

}  // namespace protocol
