// The compact text of a JSON value: no blank or line break between tokens, members in the order
// the value holds them (ascending byte order for `nlohmann::json`, insertion order for
// `nlohmann::ordered_json`). The form of the bodies sent to the server and of the records the
// state database keeps.
//
// Texts are written as JSON strings in UTF-8: the quotation mark and the backslash escaped, the
// control characters below U+0020 as \b \t \n \f \r or \u00XX (lower-case hex), every other
// character as itself. Writing never fails: a byte that starts no well-formed UTF-8 sequence
// (our texts are UTF-8, so this is a fault elsewhere) is written as U+FFFD rather than aborting
// the write.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace protocol {

std::string compact_json(const nlohmann::json& value);
std::string compact_json(const nlohmann::ordered_json& value);

// The same text laid out for people: each member and each array element on a line of its own,
// indented by two blanks per level, ": " after a name, "{}" and "[]" when empty, no line break
// after the last bracket. The form of the state files a user may open.
std::string pretty_json(const nlohmann::ordered_json& value);

// Appends `text` as the JSON string compact_json writes for it, for writers that put a compact
// text together piece by piece (the records of the state database): one escaping for all.
void append_compact_text(std::string& out, std::string_view text);

}  // namespace protocol
