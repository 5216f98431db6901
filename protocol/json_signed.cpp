#include "protocol/json_signed.h"

#include <limits>

#include "protocol/json_text/reader.h"
#include "protocol/json_text/readers.h"

namespace protocol::json_record {

Result<std::int64_t> I64::from_text(json_text::Reader& reader) {
  const int first = reader.peek_after_whitespace();
  if (first != '-' && (first < '0' || first > '9')) {
    return std::unexpected(json_text::wrong_type_here(reader, "i64"));
  }
  auto number = reader.read_number();
  if (!number) return std::unexpected(std::move(number.error()));
  switch (number->kind) {
    case json_text::Number::Kind::Unsigned:
      if (number->unsigned_value <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(number->unsigned_value);
      }
      break;
    case json_text::Number::Kind::Negative:
      return number->negative_value;
    case json_text::Number::Kind::Floating:
      return std::unexpected(reader.located(DecodeError::invalid_type(number->found(), "i64")));
  }
  return std::unexpected(reader.located(DecodeError::invalid_value(number->found(), "i64")));
}

}  // namespace protocol::json_record
