/*
 * Reads one parsed JSON value as a text, a flag or an integer of a given width, or fails with what
 * was found and what was expected. The unsigned readers share read_unsigned and differ in the
 * bound and type name they pass; the optional readers wrap the plain ones through read_optional.
 * An integer out of range is an invalid value, while any other kind of value, a floating 1.0
 * included, is an invalid type. Reading a text moves it out, so a value should be read once.
 */
#include "protocol/json_value/readers.h"

#include <limits>
#include <utility>

namespace protocol::json_value {
namespace {

// With the bound of read_u16, 65535 is returned, 65536 and -1 fail as invalid values, and 1.0 or
// "1" fails as an invalid type.
Result<std::uint64_t> read_unsigned(const nlohmann::json& value, std::uint64_t max,
                                    const char* expected) {
  // This test must come first, because is_number_integer is true for unsigned numbers too:
  // 18446744073709551615 read as signed would become -1 and be refused.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= max) return number;
    return std::unexpected(DecodeError::invalid_value(found_value(value), expected));
  }
  if (value.is_number_integer()) {
    // A signed integer that is not negative comes only from a value built in code; the parser
    // gives every non-negative integer as unsigned.
    const auto number = value.get<std::int64_t>();
    // The sign is tested before the cast. Cast first, -1 would become 18446744073709551615 and
    // pass the bound of read_u64.
    if (number >= 0 && static_cast<std::uint64_t>(number) <= max) {
      return static_cast<std::uint64_t>(number);
    }
    return std::unexpected(DecodeError::invalid_value(found_value(value), expected));
  }
  return std::unexpected(DecodeError::invalid_type(found_value(value), expected));
}

// Null is a success that holds no value. Anything else goes to the plain reader, whose failure is
// passed on unchanged: for an optional u16, null gives none, 7 gives 7 and "7" fails.
template <typename T>
Result<std::optional<T>> read_optional(nlohmann::json& value, Result<T> (*plain)(nlohmann::json&)) {
  if (value.is_null()) return std::optional<T>();
  auto read = plain(value);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::optional<T>(std::move(*read));
}

}  // namespace

// Describes a value for an error message without changing it. A signed number that is not negative
// is reported like an unsigned one, so equal numbers give the same description however they are
// stored; binary is reported as an array and discarded as null.
FoundValue found_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return FoundValue::null();
    case nlohmann::json::value_t::boolean:
      return FoundValue::boolean(value.get<bool>());
    case nlohmann::json::value_t::number_unsigned:
      return FoundValue::integer(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: {
      const auto number = value.get<std::int64_t>();
      if (number >= 0) return FoundValue::integer(static_cast<std::uint64_t>(number));
      return FoundValue::negative_integer(number);
    }
    case nlohmann::json::value_t::number_float:
      return FoundValue::floating(value.get<double>());
    case nlohmann::json::value_t::string:
      return FoundValue::string(value.get<std::string>());
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary:
      return FoundValue::array();
    case nlohmann::json::value_t::object:
      return FoundValue::object();
  }
  // Every kind listed above returns inside the switch; this line gives a result for a type outside
  // the enumeration.
  return FoundValue::null();
}

Result<std::string> read_string(nlohmann::json& value) {
  if (!value.is_string()) {
    return std::unexpected(DecodeError::invalid_type(found_value(value), "a string"));
  }
  // The value stays a string but its text has been moved away, so the caller must not rely on its
  // content afterwards.
  return std::move(value.get_ref<std::string&>());
}

// Nothing is converted: 0, 1 and "true" all fail as invalid types.
Result<bool> read_bool(nlohmann::json& value) {
  if (!value.is_boolean()) {
    return std::unexpected(DecodeError::invalid_type(found_value(value), "a boolean"));
  }
  return value.get<bool>();
}

Result<std::uint16_t> read_u16(nlohmann::json& value) {
  auto number = read_unsigned(value, std::numeric_limits<std::uint16_t>::max(), "u16");
  if (!number) return std::unexpected(std::move(number.error()));
  // The bound was checked above, so the narrowing cannot lose bits.
  return static_cast<std::uint16_t>(*number);
}

Result<std::uint32_t> read_u32(nlohmann::json& value) {
  auto number = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!number) return std::unexpected(std::move(number.error()));
  return static_cast<std::uint32_t>(*number);
}

// The bound is the whole range of the type, so no unsigned number is refused; a negative one still
// is.
Result<std::uint64_t> read_u64(nlohmann::json& value) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::int64_t> read_i64(nlohmann::json& value) {
  constexpr const char* kExpected = "i64";
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // 9223372036854775807 is the last unsigned number that fits. 9223372036854775808 fails as an
    // invalid value, where an unchecked cast would have made it negative.
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(number);
    }
    return std::unexpected(DecodeError::invalid_value(found_value(value), kExpected));
  }
  // Only signed numbers get here, since unsigned ones have returned above, and each of them fits
  // as it is.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::unexpected(DecodeError::invalid_type(found_value(value), kExpected));
}

Result<std::optional<std::string>> read_optional_string(nlohmann::json& value) {
  return read_optional<std::string>(value, read_string);
}

Result<std::optional<bool>> read_optional_bool(nlohmann::json& value) {
  return read_optional<bool>(value, read_bool);
}

Result<std::optional<std::uint16_t>> read_optional_u16(nlohmann::json& value) {
  return read_optional<std::uint16_t>(value, read_u16);
}

Result<std::optional<std::uint32_t>> read_optional_u32(nlohmann::json& value) {
  return read_optional<std::uint32_t>(value, read_u32);
}

Result<std::optional<std::uint64_t>> read_optional_u64(nlohmann::json& value) {
  return read_optional<std::uint64_t>(value, read_u64);
}

Result<std::optional<std::int64_t>> read_optional_i64(nlohmann::json& value) {
  return read_optional<std::int64_t>(value, read_i64);
}

}  // namespace protocol::json_value
