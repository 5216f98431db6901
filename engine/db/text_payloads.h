// The plain texts the state store keeps as JSON: the path lists of a pending mass change (an
// array of strings in list order, repetitions kept), the engine's selection (an array of
// strings from an ordered set: ascending byte order, no repetition) and the guard's restore link
// (null, or one string). Each is compact JSON, and each reader takes the whole text strictly:
// the value, then only whitespace.
#pragma once

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/decode_error.h"

namespace engine::db {

// ["Progetti/b.txt","Progetti/a.txt"]; the empty list is [].
std::string to_json_list(const std::vector<std::string>& items);
// An array whose every element is a string.
std::expected<std::vector<std::string>, protocol::DecodeError> parse_string_list(
    std::string_view text);

}  // namespace engine::db

namespace engine {

// ["Archivio","Progetti"]: the set's order is already ascending by bytes.
std::string text_set_json(const std::set<std::string>& texts);
// An array whose every element is a string; each distinct text is kept once, ordered by bytes.
std::expected<std::set<std::string>, protocol::DecodeError> parse_text_set(std::string_view text);

// null when there is no text, else the one JSON string.
std::string optional_text_json(const std::optional<std::string>& text);
// null gives none; one string gives that text.
std::expected<std::optional<std::string>, protocol::DecodeError> parse_optional_text(
    std::string_view text);

}  // namespace engine
