/*
 * Reads JSON numbers from text as signed 64-bit, signed 32-bit and double values. Each reader
 * peeks past whitespace, turns away a value that does not begin like a number as a wrong type, and
 * then branches on how the number was classified. The two integer readers share one range check
 * and differ only in their bounds and type name.
 */
#include "protocol/json_signed.h"

#include <limits>

#include "protocol/json_text/reader.h"
#include "protocol/json_text/readers.h"

namespace protocol::json_record {

namespace {

bool begins_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// A signed integer from `min` to `max`; `expected` names the type in failures.
Result<std::int64_t> signed_from_text(json_text::Reader& reader, std::int64_t min, std::int64_t max,
                                      const char* expected) {
  if (!begins_number(reader.peek_after_whitespace())) {
    return std::unexpected(json_text::wrong_type_here(reader, expected));
  }
  auto number = reader.read_number();
  if (!number) return std::unexpected(std::move(number.error()));
  switch (number->kind) {
    case json_text::Number::Kind::Unsigned:
      // Compared as unsigned, so `max` must not be negative. 2147483648 read as i32 is above
      // 2147483647 and falls out to the invalid value below instead of being cast.
      if (number->unsigned_value <= static_cast<std::uint64_t>(max)) {
        return static_cast<std::int64_t>(number->unsigned_value);
      }
      break;
    case json_text::Number::Kind::Negative:
      if (number->negative_value >= min) return number->negative_value;
      break;
    // The form decides, not the amount: 1e1 fails here as a wrong type although it equals 10.
    case json_text::Number::Kind::Floating:
      return std::unexpected(reader.located(DecodeError::invalid_type(number->found(), expected)));
  }
  return std::unexpected(reader.located(DecodeError::invalid_value(number->found(), expected)));
}

}  // namespace

Result<std::int64_t> I64::from_text(json_text::Reader& reader) {
  return signed_from_text(reader, std::numeric_limits<std::int64_t>::min(),
                          std::numeric_limits<std::int64_t>::max(), "i64");
}

Result<std::int32_t> I32::from_text(json_text::Reader& reader) {
  auto value = signed_from_text(reader, std::numeric_limits<std::int32_t>::min(),
                                std::numeric_limits<std::int32_t>::max(), "i32");
  if (!value) return std::unexpected(std::move(value.error()));
  // The bounds passed above already fit 32 bits, so the cast loses nothing.
  return static_cast<std::int32_t>(*value);
}

Result<double> F64::from_text(json_text::Reader& reader) {
  if (!begins_number(reader.peek_after_whitespace())) {
    return std::unexpected(json_text::wrong_type_here(reader, "f64"));
  }
  auto number = reader.read_number();
  if (!number) return std::unexpected(std::move(number.error()));
  switch (number->kind) {
    case json_text::Number::Kind::Unsigned:
      // An integer above 2^53 may round to a nearby double.
      return static_cast<double>(number->unsigned_value);
    case json_text::Number::Kind::Negative:
      return static_cast<double>(number->negative_value);
    case json_text::Number::Kind::Floating:
      break;
  }
  return number->floating_value;
}

}  // namespace protocol::json_record
