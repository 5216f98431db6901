// The engine's copy of the server's tree (table `remote`), one row per remote node as the last
// full listing or change page left it, and the two writers that keep it current: the full
// listing, which replaces the table, and the change page, which applies its changes in order.
// Each writer stores the change-feed cursor in the same transaction as the rows it describes,
// so after a crash the rows and the cursor always belong to the same listing or page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/db/rare_text.h"
#include "engine/db/rows_by_id.h"
#include "engine/db/sqlite.h"
#include "engine/db/state_db.h"
#include "protocol/digest_text.h"
#include "protocol/entry.h"
#include "protocol/ids.h"
#include "protocol/pages.h"
#include "protocol/wire_enums.h"

namespace engine::db {

// The members are ordered by alignment, the one-byte ones last, for the reason BaseRow gives.
struct RemoteRow {
  protocol::NodeId node_id;
  std::optional<protocol::NodeId> parent_id;
  std::string name;
  std::optional<protocol::DigestText> sha256;
  protocol::Revision revision;
  RareText web_url;
  std::uint64_t size = 0;
  protocol::NodeKind kind = protocol::NodeKind::File;
  protocol::AvailabilityStatus status = protocol::AvailabilityStatus::Available;
  std::optional<protocol::ReadOnlyReason> read_only;
  bool downloadable = false;
  bool shared = false;

  // Hands each text member to f(std::string&), which may move it to a new buffer.
  template <class F>
  void for_each_text(F&& f) {
    f(node_id.text_for_moving());
    if (parent_id) f(parent_id->text_for_moving());
    f(name);
    f(revision.text_for_moving());
    if (web_url) f(*web_url);
  }

  friend bool operator==(const RemoteRow&, const RemoteRow&) = default;
};

// The row of an entry, member by member (shared_with_others becomes shared); the entry's path
// and modification time are not kept.
RemoteRow entry_to_remote_row(const protocol::Entry& entry);

// Every remote row by its node id, in the ids' byte order; named by this alias alone, like
// BaseRows.
using RemoteRows = RowsById<RemoteRow>;

// Every row, keyed by node id in byte order. A column holding a value of another storage type
// than its member fails the whole load. Texts of another version read forgivingly: a kind
// other than "folder" is a file, a status other than "scanning" or "rejected" is available, a
// read-only reason other than the known ones is "permission".
[[nodiscard]] DbResult<RemoteRows> load_remote(StateDb& db);

// Inserts the row or overwrites every column of the stored row of its node id.
[[nodiscard]] DbResult<void> upsert_remote(StateDb& db, const RemoteRow& row);

// One transaction: empties the table, stores one row per entry (of entries with one node id,
// the last in the list), and sets the meta "cursor". A failure leaves the previous rows and
// cursor as they were.
[[nodiscard]] DbResult<void> replace_remote_listing(StateDb& db,
                                                    std::span<const protocol::Entry> entries,
                                                    std::string_view cursor);

// One transaction: applies the changes strictly in list order (a delete removes the node and
// every row below it; an upsert with an entry stores it; an upsert without one does nothing),
// then sets the meta "cursor". A failure leaves the rows and cursor as they were.
[[nodiscard]] DbResult<void> apply_change_page(StateDb& db,
                                               std::span<const protocol::Change> changes,
                                               std::string_view cursor);

}  // namespace engine::db
