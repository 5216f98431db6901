// The last synced pair of every node (table `base`): the remote identity a node had when it was
// last in step on both sides, and the local file or folder it corresponds to, with the local
// file's identity, size and modification time at that moment. The planner compares the local
// scan and the remote rows against these to tell what changed on which side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/db/rows_by_id.h"
#include "engine/db/sqlite.h"
#include "engine/db/state_db.h"
#include "protocol/digest_text.h"
#include "protocol/ids.h"
#include "protocol/wire_enums.h"

namespace engine::db {

// The members are ordered by alignment, the one-byte ones last, so that a pass holding every
// row pays no padding between them; the order is not the table's column order.
struct BaseRow {
  protocol::NodeId node_id;
  protocol::NodeId parent_id;
  std::string name;        // the name on the server
  std::string local_name;  // the name on disk
  protocol::Revision revision;
  std::optional<protocol::DigestText> sha256;
  std::optional<std::uint64_t> file_id;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // nanoseconds since 1970, negative before
  protocol::NodeKind kind = protocol::NodeKind::File;
  protocol::AvailabilityStatus status = protocol::AvailabilityStatus::Available;
  bool read_only = false;  // the engine's read-only flag of the local copy

  // Hands each text member to f(std::string&), which may move it to a new buffer.
  template <class F>
  void for_each_text(F&& f) {
    f(node_id.text_for_moving());
    f(parent_id.text_for_moving());
    f(name);
    f(local_name);
    f(revision.text_for_moving());
  }

  friend bool operator==(const BaseRow&, const BaseRow&) = default;
};

// Every base row by its node id, in the ids' byte order. The planner and the engine name the
// container by this alias alone, so its form can change without touching them.
using BaseRows = RowsById<BaseRow>;

// Every row, keyed by node id in byte order; a value of the wrong storage type fails the load.
[[nodiscard]] DbResult<BaseRows> load_base(StateDb& db);

// Inserts the row or overwrites every column of the stored row of its node id.
[[nodiscard]] DbResult<void> upsert_base(StateDb& db, const BaseRow& row);

// Forgets the node's base row and, with it, its measured entropy. Two statements and no
// transaction of its own, so the transactional writers can compose it.
[[nodiscard]] DbResult<void> delete_base(StateDb& db, const protocol::NodeId& node_id);

}  // namespace engine::db
