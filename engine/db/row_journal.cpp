/*
 * Keeps a bounded log of row changes that apply_to can replay without using it up. Writers pass
 * room() before appending, so entries and write counts stay in step.
 */
#include "engine/db/row_journal.h"

namespace engine::db {

void RowJournal::start() {
  stop();
  noting_ = true;
}

void RowJournal::stop() {
  noting_ = false;
  base_writes_ = 0;
  remote_writes_ = 0;
  changes_ = 0;
  base_.clear();
  // clear() alone keeps the capacity; this asks for the memory to be given back.
  base_.shrink_to_fit();
  remote_.clear();
  remote_.shrink_to_fit();
}

bool RowJournal::room() {
  if (!noting_) return false;
  // Both tables share the limit: the 4097th change is dropped along with the 4096 before it.
  if (changes_ == kMaxChanges) {
    // Past the limit nothing more is noted, so the counts fall short of the writes made.
    stop();
    return false;
  }
  ++changes_;
  return true;
}

void RowJournal::base_stored(const BaseRow& row, std::uint64_t counted) {
  if (!room()) return;
  base_.emplace_back(row.node_id, row);
  base_writes_ += counted;
}

void RowJournal::base_forgotten(const protocol::NodeId& node, std::uint64_t counted) {
  if (!room()) return;
  base_.emplace_back(node, std::nullopt);
  base_writes_ += counted;
}

void RowJournal::remote_stored(RemoteRow row, std::uint64_t counted) {
  if (!room()) return;
  remote_.push_back(std::move(row));
  remote_writes_ += counted;
}

void RowJournal::apply_to(BaseRows& rows) const {
  for (const auto& [node, row] : base_) {
    if (row) {
      rows.insert_or_assign(node, *row);
    } else {
      // Does nothing when the id has no row.
      rows.erase(node);
    }
  }
}

void RowJournal::apply_to(RemoteRows& rows) const {
  // An id stored twice ends with its later row.
  for (const RemoteRow& row : remote_) rows.insert_or_assign(row.node_id, row);
}

}  // namespace engine::db
