// Walks over the members of a parsed object, or the elements of a parsed array, that a record
// reader has taken over. A parsed object holds each key once (the last of repeated keys) and
// yields its members in ascending byte order of their keys, not in the order of the text; so on
// this path a record reads its members in key order and never meets a repeated key.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "protocol/decode_error.h"

namespace protocol::json_value {

// Owned by the reader that walks it; not shared.
class MemberWalk {
 public:
  explicit MemberWalk(nlohmann::json::object_t members);
  MemberWalk(const MemberWalk&) = delete;
  MemberWalk& operator=(const MemberWalk&) = delete;

  // The next member's key, or none when no member is left. Its value is parked until
  // `take_value`; a value still parked is released first. The key stays valid until the walk
  // is dropped.
  std::optional<std::string_view> next_key();
  // The parked value; the custom failure "value is missing" when nothing is parked.
  std::expected<nlohmann::json, DecodeError> take_value();
  std::size_t remaining() const { return static_cast<std::size_t>(std::distance(next_, end_)); }

 private:
  nlohmann::json::object_t members_;
  nlohmann::json::object_t::iterator next_;
  nlohmann::json::object_t::iterator end_;
  nlohmann::json* parked_ = nullptr;
};

// Owned by the reader that walks it; not shared.
class ElementWalk {
 public:
  explicit ElementWalk(nlohmann::json::array_t elements);

  // The next element, taken over, or none when no element is left.
  std::optional<nlohmann::json> next_element();
  std::size_t remaining() const { return elements_.size() - next_; }
  std::size_t taken() const { return next_; }

 private:
  nlohmann::json::array_t elements_;
  std::size_t next_ = 0;
};

}  // namespace protocol::json_value
