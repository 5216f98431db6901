// Everything that turns an answer of the archive server or a transport failure into a record or
// one ClientError: the error answer read into an ApiError (body, "X-Error-Code", status), the
// transport failure mapped by kind, numeric headers, and success bodies decoded into their
// records. Every JSON body is read with a limit of kJsonBodyLimit; one whose declared length is
// at most a third of the limit is read whole and decoded from memory, any other is decoded from
// the stream, which fails once the limit is passed.
//
// The prefixes of the texts ("not_sent: ", "proxy_auth_required: ", "tls: ", "indirizzo: ",
// "protocollo HTTP: ", "json: ", "risposta N non conforme") are what the token refresh, the
// service and the front end recognise errors by. Nothing here keeps state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http/transport/agent.h"
#include "http/transport/transport_failure.h"
#include "protocol/client_error.h"
#include "protocol/decode_error.h"
#include "protocol/json_text/byte_stream.h"

namespace protocol {
struct LoginResponse;
struct TokenPair;
struct RansomwareList;
struct ServerInfo;
}  // namespace protocol

namespace http {

inline constexpr std::size_t kJsonBodyLimit = 64 * 1024 * 1024;
// The content type of every JSON body this client sends.
inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

// The largest declared length read whole for `limit`.
constexpr std::size_t whole_read_threshold(std::size_t limit) { return limit / 3; }

// The error of an answer whose status is outside 200 to 299; reads its body.
[[nodiscard]] protocol::ClientError read_response(transport::Response& answer);

[[nodiscard]] protocol::ClientError map_transport_error(const transport::TransportFailure& failure);

// A header value of tab and printable ASCII only, with blanks and tabs removed at both ends;
// none when absent or when it holds any other byte.
std::optional<std::string_view> printable_header(std::optional<std::string_view> value);
// A printable header value as an unsigned decimal number with an optional leading "+" and
// within 64 bits; none otherwise.
std::optional<std::uint64_t> parse_header_number(std::optional<std::string_view> value);
// The number in `answer`'s header `name` ("Upload-Offset", "Content-Length").
std::optional<std::uint64_t> parse_upload_offset(const transport::Response& answer,
                                                 std::string_view name);

// A stream that fails once more than `limit` bytes have been read from `inner`.
class LimitedStream final : public protocol::json_text::ByteStream {
 public:
  LimitedStream(protocol::json_text::ByteStream& inner, std::size_t limit)
      : inner_(inner), limit_(limit) {}
  std::expected<std::size_t, protocol::json_text::StreamError> read(char* buffer,
                                                                    std::size_t capacity) override;

 private:
  protocol::json_text::ByteStream& inner_;
  const std::size_t limit_;
  std::size_t read_ = 0;
};

// The body read whole (at most `limit` bytes) and checked as UTF-8.
[[nodiscard]] std::expected<std::string, transport::TransportFailure> read_text_body(
    transport::Response& answer, std::size_t limit);

// The body as a JSON value.
[[nodiscard]] std::expected<nlohmann::json, transport::TransportFailure> read_json_body(
    transport::Response& answer, std::size_t limit);

// The failure of a body that could not be decoded: the transport's, when reading it failed.
transport::TransportFailure decode_failure(const transport::Response& answer,
                                           const protocol::DecodeError& error);

// The body as record R (its body_from_text or body_from_reader).
template <typename R>
[[nodiscard]] std::expected<R, transport::TransportFailure> read_record_body(
    transport::Response& answer, std::size_t limit) {
  const auto declared = answer.content_length();
  if (declared && *declared <= whole_read_threshold(limit)) {
    auto text = read_text_body(answer, limit);
    if (!text) return std::unexpected(std::move(text.error()));
    auto record = R::body_from_text(*text);
    if (!record) return std::unexpected(decode_failure(answer, record.error()));
    return std::move(*record);
  }
  LimitedStream limited(answer, limit);
  auto record = R::body_from_reader(limited);
  if (!record) return std::unexpected(decode_failure(answer, record.error()));
  return std::move(*record);
}

// A success answer's body failed: Protocol "json: " and the failure.
protocol::ClientError body_error(const transport::TransportFailure& failure);

// Record R of a success answer; any other status through read_response.
template <typename R>
[[nodiscard]] std::expected<R, protocol::ClientError> read_record_response(
    transport::Response& answer) {
  if (answer.status() < 200 || answer.status() > 299) {
    return std::expected<R, protocol::ClientError>(std::unexpect, read_response(answer));
  }
  auto record = read_record_body<R>(answer, kJsonBodyLimit);
  if (!record)
    return std::expected<R, protocol::ClientError>(std::unexpect, body_error(record.error()));
  return std::move(*record);
}

[[nodiscard]] std::expected<protocol::LoginResponse, protocol::ClientError> read_login_response(
    transport::Response& answer);
[[nodiscard]] std::expected<protocol::TokenPair, protocol::ClientError> read_token_pair(
    transport::Response& answer);
[[nodiscard]] std::expected<protocol::RansomwareList, protocol::ClientError> read_ransomware_list(
    transport::Response& answer);
[[nodiscard]] std::expected<protocol::ServerInfo, protocol::ClientError> read_server_info(
    transport::Response& answer);
// A success answer's body as a JSON value, for the records decoded from values.
[[nodiscard]] std::expected<nlohmann::json, protocol::ClientError> read_json_response(
    transport::Response& answer);

}  // namespace http
