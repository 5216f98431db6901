// The record into which the client turns a failed answer of the archive server: the server's
// code and message with the few details some codes carry, plus what the client learned from the
// answer around it (`ErrorOrigin`). The engine decides by code; the service and the front end
// receive the code's wire name and word it themselves; log lines carry `text()`.
//
// Texts that reach the user or the log from here are cleaned first: `user_message` drops
// placeholder and HTML messages and bounds the length, and the origin setters reduce the
// server's short labels to plain characters so they cannot forge or split a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/decode_error.h"
#include "protocol/entry.h"
#include "protocol/error_code.h"
#include "protocol/json_record.h"

namespace protocol {

// The archive now lives on another server.
struct ArchiveMoved {
  std::string new_base_url{};  // as sent; checked with checked_web_base_url before it is used
  std::optional<std::string> scope{};
  std::optional<std::string> kind{};
  std::optional<std::string> reason{};

  static constexpr auto json_declaration() {
    using namespace json_record;
    return declare<ArchiveMoved>(
        "ArchiveMoved", required("new_base_url", &ArchiveMoved::new_base_url),
        optional("scope", &ArchiveMoved::scope), optional("kind", &ArchiveMoved::kind),
        optional("reason", &ArchiveMoved::reason));
  }

  // An object member by member, an array of 1 to 4 elements; any other kind fails with wrong
  // type "struct ArchiveMoved". The value is taken over.
  static std::expected<ArchiveMoved, DecodeError> from_value(nlohmann::json value);

  friend bool operator==(const ArchiveMoved&, const ArchiveMoved&) = default;
};

// Details of a failure that the error object's standard members do not carry. Never part of the
// record's JSON; filled by the client through the ApiError setters.
struct ErrorOrigin {
  std::optional<std::string> url{};  // a page the user must open (legal terms), as given
  std::optional<std::uint16_t> http_status{};
  std::optional<std::string> raw_code{};  // the server's code text when it is not in the list
  std::optional<std::string> reason{};
  std::optional<std::string> family{};
  std::optional<std::string> blocked_by{};

  friend bool operator==(const ErrorOrigin&, const ErrorOrigin&) = default;
};

// A plain value, copied freely. The nested records are held inline; an absent one is none.
struct ApiError {
  ErrorCode code = ErrorCode::Unknown;
  std::string message{};  // the server's words, uncleaned
  std::optional<std::uint64_t> retry_after_s{};
  std::optional<Entry> current{};  // the server's present record of the node
  std::optional<std::uint64_t> current_offset{};
  std::optional<std::string> min_version{};
  std::optional<ArchiveMoved> moved{};
  std::optional<ErrorOrigin> origin{};

  // The seven members of the error object; the origin is never read.
  static constexpr auto json_declaration() {
    using namespace json_record;
    return declare<ApiError>(
        "ApiError", required("code", &ApiError::code), required("message", &ApiError::message),
        optional_positional("retry_after_s", &ApiError::retry_after_s),
        optional_positional("current", &ApiError::current),
        optional_positional("current_offset", &ApiError::current_offset),
        optional("min_version", &ApiError::min_version), optional("moved", &ApiError::moved));
  }

  // An error object member by member, or an array of 5 to 7 elements; any other kind fails with
  // wrong type "struct ApiError". A code the client does not know reads as Unknown; texts are
  // kept as sent; the origin is none. The value is taken over.
  static std::expected<ApiError, DecodeError> from_value(nlohmann::json value);

  // The error an error answer's body describes: its "error" member when that is an object, else
  // the body itself when it is an object with a "code". A body whose error object has members of
  // unexpected types still gives its code and message. None when the body describes no error.
  static std::optional<ApiError> from_error_body(const nlohmann::json& body);

  // The message fit to show the user: white space runs collapsed to single blanks, at most 300
  // characters (longer ones cut and ended with "…"); none when nothing is left, when it is the
  // client's own "HTTP <status>" placeholder or when it is an HTML page.
  std::optional<std::string> user_message() const;

  // Each creates the origin (every member absent) when there is none, then replaces one member.
  // `url` and `raw_code` are stored as given; `reason`, `family` and `blocked_by` are reduced
  // first, and an empty reduction is stored as none.
  void set_origin_url(std::optional<std::string> url);
  void set_origin_http_status(std::uint16_t status);
  void set_origin_raw_code(std::optional<std::string> raw_code);
  void set_origin_reason(std::optional<std::string> reason);
  void set_origin_family(std::optional<std::string> family);
  void set_origin_blocked_by(std::optional<std::string> blocked_by);

  // "<DisplayName>: <message>", e.g. "RateLimited: troppe richieste".
  std::string text() const;

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

// The characters U+0021 to U+007E of `text`, in order, stopping after `limit` of them; every
// other character is dropped. The reduction of an error's reason (64), blocked-by label (100)
// and, in the client, of a raw code (64).
std::string visible_ascii(std::string_view text, std::size_t limit);

// The origin's url passed through checked_web_url; none without an origin or a url.
std::optional<std::string> checked_optional_web_url(const ApiError& error);

}  // namespace protocol
