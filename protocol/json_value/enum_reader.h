// Wire enums read from a parsed value: a text naming the variant, or an object with exactly one
// member whose key names it and whose value is null. The name is judged first, so an object
// whose one key names no variant of an enum without a catch-all fails as an unknown variant
// whatever its value. Null, flags, numbers and arrays fail with wrong type "string or map"; an
// object of no member or of several with wrong value "map with a single key"; a member value
// other than null with wrong type "unit".
#pragma once

#include <nlohmann/json.hpp>
#include <utility>

#include "protocol/json_record.h"
#include "protocol/json_value/readers.h"

namespace protocol::json_value {

// The one-member form, from the object's members.
template <typename E>
Result<E> enum_from_value_map(nlohmann::json::object_t& members) {
  if (members.size() != 1) {
    return std::unexpected(
        DecodeError::invalid_value(FoundValue::object(), "map with a single key"));
  }
  auto& [name, value] = *members.begin();
  Result<E> variant = json_record::EnumNames<E>::match(name);
  if (!variant) return variant;
  if (!value.is_null())
    return std::unexpected(DecodeError::invalid_type(found_value(value), "unit"));
  return variant;
}

template <typename E>
Result<E> enum_from_value(nlohmann::json& value) {
  if (value.is_string())
    return json_record::EnumNames<E>::match(value.get_ref<const std::string&>());
  if (value.is_object()) return enum_from_value_map<E>(value.get_ref<nlohmann::json::object_t&>());
  return std::unexpected(DecodeError::invalid_type(found_value(value), "string or map"));
}

}  // namespace protocol::json_value

namespace protocol::json_record {

template <typename E>
Result<E> EnumOf<E>::from_value(nlohmann::json& value) {
  return json_value::enum_from_value<E>(value);
}

}  // namespace protocol::json_record
