// The one way the client turns an answer body into a parsed JSON value, for the answers that are
// read on the value path (error bodies, tree, change and trash pages, upload sessions, the code
// exchange, the server probe). It is the JSON text reader building the value, so the body is
// judged exactly as on the text path: the same syntax, texts, numbers ("-0" is floating) and
// failures with their positions. It never throws.
//
// The value keeps the last of repeated keys, and its objects yield their members in ascending
// byte order of the keys. Nesting of 128 arrays and objects or more is refused, wherever it is:
// unlike the text path, which skips an unknown member of any depth unread, this path parses
// the whole body before any record looks at it.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

#include "protocol/decode_error.h"

namespace protocol::json_value {

std::expected<nlohmann::json, DecodeError> parse_body(std::string_view body);

}  // namespace protocol::json_value
