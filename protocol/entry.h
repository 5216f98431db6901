// One node of the remote archive, a file or a folder, as the archive server describes it in
// listings, change pages, write answers, restore results and error bodies. The engine turns it
// into its own remote row; the application hands it on to the front end in its written form.
//
// It is read from a parsed value only. Two members are read leniently, so an odd value there
// never costs the whole entry: "shared_with_others" is true only for JSON true, and "web_url" is
// kept only when it is a text that passes the web-link check.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "protocol/decode_error.h"
#include "protocol/ids.h"
#include "protocol/json_record.h"
#include "protocol/wire_enums.h"

namespace protocol {

// A plain value, copied freely.
struct Entry {
  NodeId id{};
  // The folder that holds the node, kept as the server sent it (the root's "0" included).
  std::optional<NodeId> parent_id{};
  std::string name{};
  std::string path{};
  NodeKind kind = NodeKind::File;
  std::uint64_t size = 0;
  // 64 lower-case hex characters of the content's SHA-256, when the server knows it.
  std::optional<std::string> sha256{};
  Revision revision{};
  AvailabilityStatus status = AvailabilityStatus::Available;
  std::optional<ReadOnlyReason> read_only{};
  bool downloadable = false;
  Timestamp modified_at{};
  bool shared_with_others = false;
  // Only ever a link that passed the web-link check.
  std::optional<std::string> web_url{};

  // The lenient members' readers: they never fail.
  static bool shared_with_others_from_value(const nlohmann::json& value);
  static std::optional<std::string> web_url_from_value(const nlohmann::json& value);

  struct SharedWithOthersReader {
    using Value = bool;
    static json_record::Result<bool> from_value(nlohmann::json& value) {
      return shared_with_others_from_value(value);
    }
  };
  struct WebUrlReader {
    using Value = std::optional<std::string>;
    static json_record::Result<Value> from_value(nlohmann::json& value) {
      return web_url_from_value(value);
    }
  };
  static bool not_shared() { return false; }

  static constexpr auto json_declaration() {
    using namespace json_record;
    return declare<Entry>(
        "Entry", required("id", &Entry::id), optional_positional("parent_id", &Entry::parent_id),
        required("name", &Entry::name), required("path", &Entry::path),
        required("kind", &Entry::kind), required("size", &Entry::size),
        optional_positional("sha256", &Entry::sha256), required("revision", &Entry::revision),
        required("status", &Entry::status), optional_positional("read_only", &Entry::read_only),
        required("downloadable", &Entry::downloadable),
        required("modified_at", &Entry::modified_at),
        defaulted<SharedWithOthersReader>("shared_with_others", &Entry::shared_with_others,
                                          not_shared),
        optional<WebUrlReader>("web_url", &Entry::web_url));
  }

  // An object member by member, an array by position (12 to 14 elements); any other kind fails
  // with wrong type "struct Entry". The value is taken over.
  static std::expected<Entry, DecodeError> from_value(nlohmann::json value);
  // As from_value, with null giving none.
  static std::expected<std::optional<Entry>, DecodeError> optional_from_value(nlohmann::json value);

  // The written form: all 14 members in declaration order under their wire names, the enums as
  // their wire texts, an absent member as null (never left out).
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const Entry&, const Entry&) = default;
};

}  // namespace protocol
