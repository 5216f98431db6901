// The server's ransomware list and its answer to a security-pause report. The upload guard
// pauses uploads when changed files look like ransomware; one sign is a file name the list knows
// (`RansomwareList::matches_name`): an extension that encrypting malware appends, or the name of
// a ransom note it leaves behind. The service keeps the last list in its cache file, in the
// written form below, and hands copies to the engines. When the guard has paused, the server's
// `SecurityPauseResult` says whether the user was notified and where the restore point is.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

// A plain value, copied freely. Entries are kept exactly as sent, in the server's order.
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

  friend bool operator==(const RansomwareList&, const RansomwareList&) = default;
};

// A plain value, copied freely.
struct SecurityPauseResult {
  std::string result;  // the server's word for the outcome, as sent
  bool notified = false;
  std::optional<std::string> restore_at;  // as sent, never parsed
  // Three states, which the upload guard tells apart: none when the answer had no such member;
  // a present but empty inner value when the member held no usable link (null, not a text, or
  // a text that fails the web-link check); else the checked link.
  std::optional<std::optional<std::string>> restore_point_url;

  friend bool operator==(const SecurityPauseResult&, const SecurityPauseResult&) = default;
};

}  // namespace protocol
