// How the node columns that `remote` and `base` share are read back. The store writes the wire
// texts; it reads forgivingly, so that a text written by another version still gives a row: a
// kind other than "folder" is a file, a status other than "scanning" or "rejected" is available.
#pragma once

#include <string_view>

#include "protocol/wire_enums.h"

namespace engine::db {

inline protocol::NodeKind node_kind_from_text(std::string_view text) {
  return protocol::NodeKind::find(text).value_or(protocol::NodeKind::File);
}

inline protocol::AvailabilityStatus status_from_text(std::string_view text) {
  return protocol::AvailabilityStatus::find(text).value_or(protocol::AvailabilityStatus::Available);
}

}  // namespace engine::db
