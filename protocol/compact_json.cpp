#include "protocol/compact_json.h"

#include <algorithm>

#include "platform/text/unicode.h"

namespace protocol {

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compact_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string pretty_json(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void append_compact_text(std::string& out, std::string_view text) {
  // Nearly every text needs no escape: well-formed UTF-8 without quotation marks, backslashes or
  // control characters is written as it is, which is what the value's writer does with it too.
  const bool plain =
      std::all_of(
          text.begin(), text.end(),
          [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\'; }) &&
      platform::unicode::is_valid_utf8(text);
  if (plain) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  out += compact_json(nlohmann::json(std::string(text)));
}

}  // namespace protocol
