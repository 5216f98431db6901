// Two clean-ups of texts from the server: optional display texts trimmed, with an empty one
// counting as absent, and entity tags (the "ETag" answer header) reduced to their bare value so
// that the same content compares equal however the server marked or quoted its tag.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace protocol {

// None stays none; a text loses its leading and trailing Unicode white space, and an empty
// result is none.
std::optional<std::string> trimmed_or_none(std::optional<std::string> text);

// The bare entity tag: trimmed of white space, every leading weak marker "W/" removed, then
// every double quote at either end. May be empty.
std::string normalize_etag(std::string_view tag);

}  // namespace protocol
