// One node of the remote archive, a file or a folder, as the archive server describes it in
// listings, change pages, write answers, restore results and error bodies. The engine turns it
// into its own remote row; the application hands it on to the front end in its written form.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/ids.h"
#include "protocol/wire_enums.h"

namespace protocol {

// A plain value, copied freely.
struct Entry {
  // The member names on the wire, in declaration order (the order of the array form too).
  static constexpr std::array<std::string_view, 14> kMemberKeys{"id",
                                                                "parent_id",
                                                                "name",
                                                                "path",
                                                                "kind",
                                                                "size",
                                                                "sha256",
                                                                "revision",
                                                                "status",
                                                                "read_only",
                                                                "downloadable",
                                                                "modified_at",
                                                                "shared_with_others",
                                                                "web_url"};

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

  // The written form: all 14 members in declaration order under their wire names, the enums as
  // their wire texts, an absent member as null (never left out).
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const Entry&, const Entry&) = default;
};

}  // namespace protocol
