// The strict member readers of the value path: one per JSON type a record member can have, each
// taking over a parsed value (texts are moved out of it) and giving the member's value or the
// failure, which carries no position (line and column 0). Records get them through their
// declaration (protocol/json_record.h).
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "protocol/decode_error.h"

namespace protocol::json_value {

template <typename T>
using Result = std::expected<T, DecodeError>;

// What a value is, for a failure that met it where something else was expected.
FoundValue found_value(const nlohmann::json& value);

// A text: "a string"; null and every other kind fail with wrong type.
[[nodiscard]] Result<std::string> read_string(nlohmann::json& value);
// A boolean: "a boolean".
[[nodiscard]] Result<bool> read_bool(nlohmann::json& value);
// An integer from 0 to 65535: "u16". Negative or larger: wrong value; floating and every other
// kind: wrong type.
[[nodiscard]] Result<std::uint16_t> read_u16(nlohmann::json& value);
// An integer from 0 to 4294967295: "u32". Negative or larger: wrong value; floating and every
// other kind: wrong type.
[[nodiscard]] Result<std::uint32_t> read_u32(nlohmann::json& value);
// A non-negative integer: "u64". Negative: wrong value; floating and every other kind: wrong
// type.
[[nodiscard]] Result<std::uint64_t> read_u64(nlohmann::json& value);
// An integer from -9223372036854775808 to 9223372036854775807: "i64". Larger: wrong value;
// floating and every other kind: wrong type.
[[nodiscard]] Result<std::int64_t> read_i64(nlohmann::json& value);

// null gives none; any other value goes to the plain reader.
[[nodiscard]] Result<std::optional<std::string>> read_optional_string(nlohmann::json& value);
[[nodiscard]] Result<std::optional<bool>> read_optional_bool(nlohmann::json& value);
[[nodiscard]] Result<std::optional<std::uint16_t>> read_optional_u16(nlohmann::json& value);
[[nodiscard]] Result<std::optional<std::uint32_t>> read_optional_u32(nlohmann::json& value);
[[nodiscard]] Result<std::optional<std::uint64_t>> read_optional_u64(nlohmann::json& value);
[[nodiscard]] Result<std::optional<std::int64_t>> read_optional_i64(nlohmann::json& value);

}  // namespace protocol::json_value
