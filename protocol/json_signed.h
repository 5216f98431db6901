// The signed 64-bit member reader of record declarations, for the service's own state files
// (the server's answers carry no signed numbers):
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

}  // namespace protocol::json_record
