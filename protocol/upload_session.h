// An opened resumable upload as the archive server reports it: its identifier, how many bytes
// the server already holds, and until when it stays open.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>

#include "protocol/decode_error.h"
#include "protocol/ids.h"
#include "protocol/json_record.h"

namespace protocol {

// A plain value.
struct UploadSession {
  UploadId upload_id{};
  std::uint64_t offset = 0;
  Timestamp expires_at{};  // kept as sent

  static constexpr auto json_declaration() {
    using namespace json_record;
    return declare<UploadSession>("UploadSession", required("upload_id", &UploadSession::upload_id),
                                  required("offset", &UploadSession::offset),
                                  required("expires_at", &UploadSession::expires_at));
  }

  // An object member by member, an array of exactly 3 elements; any other kind fails with wrong
  // type "struct UploadSession". The value is taken over.
  static std::expected<UploadSession, DecodeError> from_value(nlohmann::json value);

  friend bool operator==(const UploadSession&, const UploadSession&) = default;
};

}  // namespace protocol
