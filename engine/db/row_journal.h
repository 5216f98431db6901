// The base and remote rows this store's own writers stored or forgot, in order, from the moment
// a holder of rows read earlier asks for them: applied to those rows, they give what reading the
// tables again would give, without reading them. Each change notes how many row writes the
// connection counted for it, so that a holder can tell the journal covers every write since
// its rows were read (RowsStamp): a write no writer noted here (another statement, another
// connection, a rolled back transaction) leaves the counts apart, and the tables are read again.
//
// Only single rows by id are noted: a subtree deleted through parent links, a table cleared
// wholesale or more changes than kMaxChanges are left out, and the tables are read again after
// them. Owned by its store, on the store's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/db/base_table.h"
#include "engine/db/remote_table.h"
#include "protocol/ids.h"

namespace engine::db {

class RowJournal {
 public:
  // More changes than this are not kept: the tables are read again instead.
  static constexpr std::size_t kMaxChanges = 4096;

  // Forgets what was noted and notes from now on.
  void start();
  // Forgets what was noted and notes nothing until the next start.
  void stop();

  // A writer stored `row` (or forgot `node`) with `counted` row writes of its table.
  void base_stored(const BaseRow& row, std::uint64_t counted);
  void base_forgotten(const protocol::NodeId& node, std::uint64_t counted);
  void remote_stored(RemoteRow row, std::uint64_t counted);

  // The row writes of each table the noted changes account for since the start.
  std::uint64_t base_writes() const { return base_writes_; }
  std::uint64_t remote_writes() const { return remote_writes_; }

  // The noted changes applied to rows read at the start, in the order they were made.
  void apply_to(BaseRows& rows) const;
  void apply_to(RemoteRows& rows) const;

 private:
  bool room();

  bool noting_ = false;
  std::uint64_t base_writes_ = 0;
  std::uint64_t remote_writes_ = 0;
  std::size_t changes_ = 0;
  // A base row stored, or a node's base row forgotten (none).
  std::vector<std::pair<protocol::NodeId, std::optional<BaseRow>>> base_;
  std::vector<RemoteRow> remote_;
};

}  // namespace engine::db
