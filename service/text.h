// Small text helpers of the service whose cuts count characters, never bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/event_paths.h"

namespace service {

// The first `n` characters of `text` (all of it when shorter). A cut never splits a character,
// so the result may hold up to four bytes per character. A byte that starts no well-formed
// UTF-8 sequence counts as one character.
std::string take_chars(std::string_view text, std::size_t n);

// Appends to `text` the first `n` characters of `pattern` repeated without end ("ab", 3: "aba").
// Nothing is appended when `n` is 0 or the pattern is empty.
void extend_with_chars(std::string& text, std::string_view pattern, std::size_t n);

// The text trimmed of Unicode white space; none when it is absent or nothing is left.
std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text);

// The path below `prefix`: the leading "/" of `path` are skipped; nothing left gives the prefix
// itself, else "{prefix}/{rest}".
std::string prefix_path(std::string_view prefix, std::string_view path);

// A list with each text mapped, in order; it lives with the engine's events, whose path lists
// it maps.
using engine::map_text_list;

// The two Base64 forms the service writes: the standard alphabet with "=" padding, and the
// URL-safe one without padding.
enum class Base64Encoding : std::uint8_t { Standard, UrlSafeUnpadded };

std::string base64_encode(Base64Encoding encoding, std::span<const std::uint8_t> bytes);

}  // namespace service
