// The signed member readers of record declarations, for the service's and the application's own
// files (the server's answers carry no signed numbers):
//   json_record::defaulted<json_record::I64>("checked_at", &Cache::checked_at, never)
// Text side only.
#pragma once

#include <cstdint>

#include "protocol/json_record.h"

namespace protocol::json_record {

// An integer from -9223372036854775808 to 9223372036854775807: "i64".
struct I64 {
  using Value = std::int64_t;
  static Result<std::int64_t> from_text(json_text::Reader& reader);
};

// An integer from -2147483648 to 2147483647: "i32". A fraction or an exponent: wrong type.
struct I32 {
  using Value = std::int32_t;
  static Result<std::int32_t> from_text(json_text::Reader& reader);
};

// Any JSON number, integer or not, as a double: "f64". A number beyond the range of a double
// fails with the range kind.
struct F64 {
  using Value = double;
  static Result<double> from_text(json_text::Reader& reader);
};

}  // namespace protocol::json_record
