// Test support for the record decoders: parsed values made the way the client makes them (the
// one body parser), and the outcome of a decoding as one comparable text.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/check.h"
#include "protocol/decode_error.h"
#include "protocol/json_value/parse.h"

namespace protocol::test_support {

// `body` parsed as the client parses an answer; a test body must be well-formed.
inline nlohmann::json parsed(std::string_view body) {
  auto value = json_value::parse_body(body);
  CHECK(value.has_value(), "a test body is well-formed JSON");
  return std::move(*value);
}

// "ok", or the failure's message.
template <typename T>
std::string outcome(const std::expected<T, DecodeError>& result) {
  return result ? std::string("ok") : result.error().message();
}

// A JSON object text from (key, raw JSON value) pairs in the given order.
inline std::string object_text(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ',';
    out += '"' + members[i].first + "\":" + members[i].second;
  }
  return out + '}';
}

// `members` with the member `key` given the raw value `value` (in its place, or added at the
// end), or left out when `value` is empty.
inline std::vector<std::pair<std::string, std::string>> with_member(
    std::vector<std::pair<std::string, std::string>> members, const std::string& key,
    const std::string& value) {
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it->first != key) continue;
    if (value.empty()) {
      members.erase(it);
    } else {
      it->second = value;
    }
    return members;
  }
  if (!value.empty()) members.emplace_back(key, value);
  return members;
}

}  // namespace protocol::test_support
