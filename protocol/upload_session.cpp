/*
 * Reads an upload session by moving the JSON value into the shared record reader.
 */
#include "protocol/upload_session.h"

#include <utility>

#include "protocol/json_value/record.h"

namespace protocol {

std::expected<UploadSession, DecodeError> UploadSession::from_value(nlohmann::json value) {
  return json_value::read_record<UploadSession>(std::move(value));
}

}  // namespace protocol
