// Small pieces the operation files of `SpaceClient` share; callers never name them.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "http/sync_api.h"
#include "http/transport/agent.h"
#include "protocol/client_error.h"
#include "protocol/decode_error.h"

namespace http::space_detail {

template <typename T>
ApiResult<T> failed(protocol::ClientError error) {
  return ApiResult<T>(std::unexpect, std::move(error));
}

inline bool is_success(const transport::Response& answer) {
  return answer.status() >= 200 && answer.status() <= 299;
}

// A record decoded from a success answer's value; a decoding failure is Protocol "json: ".
template <typename T>
ApiResult<T> decoded(std::expected<T, protocol::DecodeError> record) {
  if (!record)
    return failed<T>(protocol::ClientError::protocol("json: " + record.error().message()));
  return std::move(*record);
}

// The revision as an If-Match header carries it.
inline std::string quoted(const std::string& revision) { return "\"" + revision + "\""; }

}  // namespace http::space_detail
