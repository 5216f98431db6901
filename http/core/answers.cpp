/*
 * Turns a server answer or a transport failure into a decoded value or one ClientError. The record
 * and JSON readers look at the status first: outside 200 to 299 the answer goes to read_response,
 * otherwise its body is decoded and a failure there goes through body_error. Bodies take one of
 * two paths, whole into memory or through LimitedStream, and decode_failure brings the errors of
 * both back to a TransportFailure. Reading uses up the answer's body, so an answer is meant for
 * one of these readers, once. Failures of a request that produced no answer are mapped separately
 * by map_transport_error.
 */
#include "http/core/answers.h"

#include "platform/text/ascii.h"
#include "platform/text/unicode.h"
#include "protocol/api_error.h"
#include "protocol/json_text/reader.h"
#include "protocol/json_value/parse.h"
#include "protocol/ransomware.h"
#include "protocol/server_info.h"
#include "protocol/sign_in.h"

namespace http {
namespace {

using protocol::ApiError;
using protocol::ClientError;
using protocol::ErrorCode;
using transport::TransportFailure;
using transport::TransportFailureKind;

// Length bound given to visible_ascii when an unrecognised "X-Error-Code" value is kept as the raw
// code.
constexpr std::size_t kRawCodeMaxChars = 64;

// A header value counts only when every byte is a tab or printable ASCII.
std::optional<std::string_view> clean_header(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  for (const char c : *value) {
    // Bytes from 0x80 up are refused whether char is signed or not: as negative values they fall
    // below ' ', as positive ones they lie above '~'.
    if (c != '\t' && (c < ' ' || c > '~')) return std::nullopt;
  }
  return value;
}

// Returns a view into the same bytes, so it lives no longer than the input; text made only of
// blanks and tabs becomes empty.
std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Removes the prefix at most once, and only at the very start; other text comes back unchanged.
std::string without_prefix(const std::string& text, std::string_view prefix) {
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

}  // namespace

std::optional<std::string_view> printable_header(std::optional<std::string_view> value) {
  const auto clean = clean_header(value);
  if (!clean) return std::nullopt;
  // A header holding only blanks gives an empty view, not none, so callers that need a value must
  // also test for empty.
  return trim_ascii(*clean);
}

std::optional<std::uint64_t> parse_header_number(std::optional<std::string_view> value) {
  const auto printable = printable_header(value);
  if (!printable) return std::nullopt;
  // The text arrives already trimmed: " \t+5 " is parsed as "+5" and gives 5. A "Retry-After"
  // written as a date is not a decimal and gives none.
  return platform::ascii::parse_unsigned_decimal(*printable);
}

// None stands both for a missing header and for an unusable value; the caller can't tell them
// apart here.
std::optional<std::uint64_t> parse_upload_offset(const transport::Response& answer,
                                                 std::string_view name) {
  return parse_header_number(answer.header(name));
}

std::expected<std::size_t, protocol::json_text::StreamError> LimitedStream::read(
    char* buffer, std::size_t capacity) {
  auto got = inner_.read(buffer, capacity);
  if (!got) return got;
  // Counted after the inner read, so the bytes that cross the limit are already in the buffer when
  // the error is returned. With a limit of 10, reads of 6 and 4 pass, and one more byte makes 11
  // and fails. The total never goes down, so the stream stays failed from then on.
  read_ += *got;
  if (read_ > limit_) {
    return std::unexpected(
        protocol::json_text::StreamError{protocol::json_text::StreamError::Kind::Failed,
                                         "body over " + std::to_string(limit_) + " bytes"});
  }
  return got;
}

std::expected<std::string, TransportFailure> read_text_body(transport::Response& answer,
                                                            std::size_t limit) {
  auto text = answer.read_all(limit);
  if (!text) return text;
  // Only the whole-read path passes through this check; streamed bodies go straight to their
  // reader.
  if (!platform::unicode::is_valid_utf8(*text)) {
    return std::unexpected(TransportFailure{TransportFailureKind::Other, "body is not UTF-8"});
  }
  return text;
}

TransportFailure decode_failure(const transport::Response& answer,
                                const protocol::DecodeError& error) {
  // An Io error hands back the failure the transport recorded, which keeps its kind and
  // description. Without a recorded one, or for any other decode error, the decoder's message is
  // wrapped as Other.
  if (error.kind() == protocol::DecodeErrorKind::Io && answer.body_failure()) {
    return *answer.body_failure();
  }
  return TransportFailure{TransportFailureKind::Other, error.message()};
}

std::expected<nlohmann::json, TransportFailure> read_json_body(transport::Response& answer,
                                                               std::size_t limit) {
  const auto declared = answer.content_length();
  // With kJsonBodyLimit the threshold is 67108864 / 3 = 22369621 bytes. An answer that declares no
  // length is always streamed, since its size can't be known beforehand.
  if (declared && *declared <= whole_read_threshold(limit)) {
    auto text = read_text_body(answer, limit);
    if (!text) return std::unexpected(std::move(text.error()));
    auto value = protocol::json_value::parse_body(*text);
    if (!value) return std::unexpected(decode_failure(answer, value.error()));
    return std::move(*value);
  }
  // LimitedStream keeps a reference to the answer, and the reader works on the stream, so both
  // must outlive the decoding below.
  LimitedStream limited(answer, limit);
  protocol::json_text::StreamReader reader(limited);
  auto value = reader.read_any_value();
  if (!value) return std::unexpected(decode_failure(answer, value.error()));
  // A value that decoded well isn't enough: finish can still refuse the body after it.
  if (auto end = reader.finish(); !end) return std::unexpected(decode_failure(answer, end.error()));
  return std::move(*value);
}

// Looks for the error in three places, the first that yields one winning: the JSON body, the
// "X-Error-Code" header, then the bare status. Headers then fill in what the chosen source left
// out.
ClientError read_response(transport::Response& answer) {
  const std::uint16_t status = answer.status();
  const std::optional<std::uint64_t> retry_after =
      parse_header_number(answer.header("Retry-After"));
  std::optional<std::string> min_version;
  // The value is copied into a string, so it doesn't depend on the header view while the body is
  // read. An empty header counts as absent.
  if (const auto header = printable_header(answer.header("X-Min-Client-Version"));
      header && !header->empty()) {
    min_version = std::string(*header);
  }
  std::optional<std::string> error_code_header;
  if (const auto header = clean_header(answer.header("X-Error-Code"))) {
    error_code_header = std::string(*header);
  }

  std::optional<nlohmann::json> body;
  // A body that can't be read or decoded is deliberately not an error here: body stays empty and
  // the header or status still decides.
  if (auto value = read_json_body(answer, kJsonBodyLimit)) body = std::move(*value);

  std::optional<ApiError> error;
  if (body) error = ApiError::from_error_body(*body);
  if (!error && error_code_header) {
    error = ApiError{};
    error->code = ErrorCode::match_wire_name(*error_code_header);
    // An unrecognised code would otherwise be lost as plain Unknown, so its visible text is kept,
    // cut to the bound.
    if (error->code == ErrorCode::Unknown) {
      error->set_origin_raw_code(protocol::visible_ascii(*error_code_header, kRawCodeMaxChars));
    }
  }
  if (!error) {
    // The decoded body, if there is one, is passed along with the status; null means there was
    // none. When no code results either, the answer is reported as a Protocol error.
    const auto code = ErrorCode::from_http_status(status, body ? &*body : nullptr);
    if (!code) {
      return ClientError::protocol("risposta " + std::to_string(status) + " non conforme");
    }
    error = ApiError{};
    error->code = *code;
    error->message = "HTTP " + std::to_string(status);
  }
  // The body's own retry time takes precedence over the header's.
  if (!error->retry_after_s) error->retry_after_s = retry_after;
  error->set_origin_http_status(status);
  // The header's version is used only for ClientTooOld, and only when the body gave none or an
  // empty one.
  if (error->code == ErrorCode::ClientTooOld &&
      (!error->min_version || error->min_version->empty())) {
    if (min_version) error->min_version = std::move(min_version);
  }
  return ClientError::api(std::move(*error));
}

// The switch has no default, so a compiler that warns about unhandled enumerators will point out a
// newly added kind.
ClientError map_transport_error(const TransportFailure& failure) {
  const std::string& description = failure.description;
  switch (failure.kind) {
    case TransportFailureKind::ProxyAuthRequired:
      return ClientError::network("proxy_auth_required: " + description);
    case TransportFailureKind::ProxyTunnelRefused:
      return ClientError::network("not_sent: " + description);
    case TransportFailureKind::Tls:
      // The description may already start with "tls: "; removing it first keeps the prefix from
      // appearing twice.
      return ClientError::protocol("tls: " + without_prefix(description, "tls: "));
    case TransportFailureKind::ConnectionRefused:
    case TransportFailureKind::HostUnreachable:
    case TransportFailureKind::NetworkUnreachable:
    case TransportFailureKind::AddressNotAvailable:
    case TransportFailureKind::NetworkDown:
    case TransportFailureKind::ResolveTimeout:
    case TransportFailureKind::ConnectTimeout:
    case TransportFailureKind::HostNotFound:
    case TransportFailureKind::ConnectionFailed:
      return ClientError::network("not_sent: " + description);
    case TransportFailureKind::Url:
      return ClientError::protocol("indirizzo: " + description);
    case TransportFailureKind::ProtocolViolation:
      return ClientError::network("protocollo HTTP: " + description);
    case TransportFailureKind::Insecure:
      // The failure's description is dropped here in favour of a fixed text.
      return ClientError::protocol("insecure: serve https");
    // These can happen after bytes of the request have gone out, so they must not carry "not_sent:
    // "; the description is passed on without a prefix.
    case TransportFailureKind::ConnectionReset:
    case TransportFailureKind::ConnectionAborted:
    case TransportFailureKind::Timeout:
    case TransportFailureKind::BodyTooLarge:
    case TransportFailureKind::Other:
      break;
  }
  return ClientError::network(description);
}

ClientError body_error(const TransportFailure& failure) {
  // The kind is lost: a timeout while reading a success body becomes Protocol "json: timeout",
  // which is_timeout does not count as a timeout.
  return ClientError::protocol("json: " + failure.description);
}

// The header only forward-declares the record types, so read_record_response is instantiated in
// this file, where their headers are included. The same holds for the three functions below.
std::expected<protocol::LoginResponse, ClientError> read_login_response(
    transport::Response& answer) {
  return read_record_response<protocol::LoginResponse>(answer);
}

std::expected<protocol::TokenPair, ClientError> read_token_pair(transport::Response& answer) {
  return read_record_response<protocol::TokenPair>(answer);
}

std::expected<protocol::RansomwareList, ClientError> read_ransomware_list(
    transport::Response& answer) {
  return read_record_response<protocol::RansomwareList>(answer);
}

std::expected<protocol::ServerInfo, ClientError> read_server_info(transport::Response& answer) {
  return read_record_response<protocol::ServerInfo>(answer);
}

std::expected<nlohmann::json, ClientError> read_json_response(transport::Response& answer) {
  using Result = std::expected<nlohmann::json, ClientError>;
  // Both ends of the range count as success, so 200 and 299 are decoded while 199 and 300 go to
  // read_response.
  if (answer.status() < 200 || answer.status() > 299) {
    return Result(std::unexpect, read_response(answer));
  }
  auto value = read_json_body(answer, kJsonBodyLimit);
  if (!value) return Result(std::unexpect, body_error(value.error()));
  return std::move(*value);
}

}  // namespace http
