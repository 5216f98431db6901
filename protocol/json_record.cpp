/*
 * Words the shape and length expectations used in decode failures and binds the standard member
 * readers to their two sources. Text sides hand on to the pull reader's functions and value sides
 * to those for a parsed value, except that AnyValue takes a parsed value over by itself.
 */
#include "protocol/json_record.h"

#include <nlohmann/json.hpp>
#include <utility>

#include <fmt/format.h>

#include "platform/check.h"
#include "protocol/json_text/readers.h"
#include "protocol/json_value/readers.h"

namespace protocol::json_record {

std::string struct_expectation(std::string_view name) { return fmt::format("struct {}", name); }

std::string struct_length_expectation(std::string_view name, std::size_t member_count) {
  return fmt::format("struct {} with {} element{}", name, member_count,
                     member_count == 1 ? "" : "s");
}

std::string sequence_length_expectation(std::size_t member_count) {
  return fmt::format("{} element{} in sequence", member_count, member_count == 1 ? "" : "s");
}

namespace detail {

void declaration_has_an_empty_or_repeated_key() {
  // This function must stay non-constexpr: reaching it is what stops the compile-time evaluation
  // of a bad declaration.
  CHECK(false, "a record declaration has an empty or a repeated key");
}

}  // namespace detail

Result<std::string> Text::from_text(json_text::Reader& reader) {
  return json_text::string_from_text(reader);
}
Result<std::string> Text::from_value(nlohmann::json& value) {
  return json_value::read_string(value);
}

Result<bool> Bool::from_text(json_text::Reader& reader) {
  return json_text::bool_from_text(reader);
}
Result<bool> Bool::from_value(nlohmann::json& value) { return json_value::read_bool(value); }

Result<std::uint16_t> U16::from_text(json_text::Reader& reader) {
  return json_text::u16_from_text(reader);
}

Result<std::uint32_t> U32::from_text(json_text::Reader& reader) {
  return json_text::u32_from_text(reader);
}
Result<std::uint32_t> U32::from_value(nlohmann::json& value) { return json_value::read_u32(value); }

Result<std::uint64_t> U64::from_text(json_text::Reader& reader) {
  return json_text::u64_from_text(reader);
}
Result<std::uint64_t> U64::from_value(nlohmann::json& value) { return json_value::read_u64(value); }

Result<AnyValue::Value> AnyValue::from_text(json_text::Reader& reader) {
  return json_text::any_value_from_text(reader);
}
Result<AnyValue::Value> AnyValue::from_value(nlohmann::json& value) {
  // Without this test a JSON null would come back as a present value holding null, not as an empty
  // optional.
  if (value.is_null()) return Value();
  // Moving takes the whole value over without a deep copy, so the caller must not expect to find
  // it in place afterwards.
  return Value(std::move(value));
}

}  // namespace protocol::json_record
