// An opened resumable upload as the archive server reports it: its identifier, how many bytes
// the server already holds, and until when it stays open.
#pragma once

#include <cstdint>

#include "protocol/ids.h"

namespace protocol {

// A plain value.
struct UploadSession {
  UploadId upload_id{};
  std::uint64_t offset = 0;
  Timestamp expires_at{};  // kept as sent

  friend bool operator==(const UploadSession&, const UploadSession&) = default;
};

}  // namespace protocol
