// The server's ransomware list and its answer to a security-pause report. The upload guard
// pauses uploads when changed files look like ransomware; one sign is a file name the list knows
// (`RansomwareList::matches_name`): an extension that encrypting malware appends, or the name of
// a ransom note it leaves behind. The service keeps the last list in its cache file, in the
// written form below, and hands copies to the engines. When the guard has paused, the server's
// `SecurityPauseResult` says whether the user was notified and where the restore point is.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/decode_error.h"
#include "protocol/json_record.h"
#include "protocol/json_text/byte_stream.h"

namespace protocol {

namespace json_text {
class Reader;
class TextReader;
class StreamReader;
}  // namespace json_text

// A plain value, copied freely. Entries are kept exactly as sent, in the server's order.
//
// Read from the server's answer and from the cache file alike: no member is required (an empty
// object or array is the empty list), an absent or null optional member is none, the lists
// must be arrays of texts, "families" a non-negative integer. The array form holds the members
// in declaration order, trailing ones left off as absent.
struct RansomwareList {
  std::optional<std::string> version;
  std::optional<std::string> updated_at;  // as sent, never parsed
  std::optional<std::uint64_t> families;  // how many ransomware families the list covers
  std::vector<std::string> extensions;    // ".locky"
  std::vector<std::string> ransom_notes;  // "README_DECRYPT.txt"

  // Whether `name` (a file name, not a path) is a ransomware name: after full Unicode
  // lower-casing of both, the name ends with an extension entry that begins with "." and is
  // longer than the dot (other entries never match), or equals a ransom-note entry. No trimming
  // and no wildcards.
  bool matches_name(std::string_view name) const;

  // The written form of the cache file: compact members in declaration order, "version" null
  // when absent, "updated_at" and "families" left out when absent. It reads back as the same
  // list.
  nlohmann::ordered_json to_json() const;

  static std::vector<std::string> no_entries() { return {}; }
  static constexpr auto json_declaration() {
    return json_record::declare<RansomwareList>(
        "RansomwareList", json_record::optional("version", &RansomwareList::version),
        json_record::optional("updated_at", &RansomwareList::updated_at),
        json_record::optional("families", &RansomwareList::families),
        json_record::defaulted("extensions", &RansomwareList::extensions, no_entries),
        json_record::defaulted("ransom_notes", &RansomwareList::ransom_notes, no_entries));
  }

  // One record at the reader's position.
  static std::expected<RansomwareList, DecodeError> from_text(json_text::TextReader& reader);
  static std::expected<RansomwareList, DecodeError> from_reader(json_text::StreamReader& reader);
  // A whole body (or the cache file's member): the record, then nothing but whitespace.
  static std::expected<RansomwareList, DecodeError> body_from_text(std::string_view body);
  static std::expected<RansomwareList, DecodeError> body_from_reader(json_text::ByteStream& body);

  friend bool operator==(const RansomwareList&, const RansomwareList&) = default;
};

// The restore link as the record keeps it: any JSON value is read whole and never fails; a text
// that passes the web-link check is the link, anything else is present without a link.
struct RestorePointLinkMember {
  using Value = std::optional<std::optional<std::string>>;
  static std::expected<Value, DecodeError> from_text(json_text::Reader& reader);
};

// A plain value, copied freely. Read like the list: no member required, the first three strict
// ("result" and "notified" refuse null), the restore link lenient.
struct SecurityPauseResult {
  std::string result;  // the server's word for the outcome, as sent
  bool notified = false;
  std::optional<std::string> restore_at;  // as sent, never parsed
  // Three states, which the upload guard tells apart: none when the answer had no such member;
  // a present but empty inner value when the member held no usable link (null, not a text, or
  // a text that fails the web-link check); else the checked link.
  std::optional<std::optional<std::string>> restore_point_url;

  // The link, or none: the reading of a present "restore_point_url".
  static std::expected<std::optional<std::string>, DecodeError> restore_point_url_from_reader(
      json_text::Reader& reader);

  static std::string no_result() { return {}; }
  static bool not_notified() { return false; }
  static constexpr auto json_declaration() {
    return json_record::declare<SecurityPauseResult>(
        "SecurityPauseResult",
        json_record::defaulted("result", &SecurityPauseResult::result, no_result),
        json_record::defaulted("notified", &SecurityPauseResult::notified, not_notified),
        json_record::optional("restore_at", &SecurityPauseResult::restore_at),
        json_record::optional<RestorePointLinkMember>("restore_point_url",
                                                      &SecurityPauseResult::restore_point_url));
  }

  static std::expected<SecurityPauseResult, DecodeError> from_text(json_text::TextReader& reader);
  static std::expected<SecurityPauseResult, DecodeError> from_reader(
      json_text::StreamReader& reader);
  static std::expected<SecurityPauseResult, DecodeError> body_from_text(std::string_view body);
  static std::expected<SecurityPauseResult, DecodeError> body_from_reader(
      json_text::ByteStream& body);

  friend bool operator==(const SecurityPauseResult&, const SecurityPauseResult&) = default;
};

}  // namespace protocol
