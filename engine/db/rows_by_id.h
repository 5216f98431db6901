// The rows of one table by node id, held for a pass: the base rows and the remote rows. A
// pass keeps every row of both tables in memory, so the container is a flat sorted one and
// not a node per row: the rows sit in blocks of at most kBlockRows, each block sorted by node
// id and every block's ids below the next block's, with the first id of each block kept apart
// to find a row's block by binary search. The key is the row's own `node_id`; no second copy
// of it is kept per row.
// Once a Builder has sorted the rows, a row type that lists its texts (`for_each_text`) has
// those on the heap moved to buffers in id order, so that a walk in id order reads them in
// the order they lie.
//
// Its rules, which `well_formed()` checks: no block is empty or holds more than kBlockRows;
// the ids ascend strictly across all blocks in byte order (NodeId's order); firsts_[i] is the
// id of block i's first row.
//
// It reads like the ordered map it replaces (find, at, contains, count, iteration in id order
// yielding `->first`/`->second` or structured bindings, insert, emplace, insert_or_assign,
// operator[], erase, erase_if), with two differences a caller must keep in mind:
// - any insert or erase invalidates every reference, pointer and iterator into it (rows move
//   within and between blocks); a reference taken before a change must not be used after it;
// - a row's `node_id` is its key: a row stored under another id stops the program, and a
//   caller must never change `node_id` through a reference.
// Owned by one thread at a time, like the pass that holds it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include "engine/db/rows_by_id_detail.h"
#include "platform/check.h"
#include "protocol/ids.h"

namespace engine::db {

template <class Row>
class RowsById {
  using Block = rows_by_id_detail::Block<Row>;
  static constexpr std::size_t kBlockRows = rows_by_id_detail::kBlockRows;

 public:
  using key_type = protocol::NodeId;
  using mapped_type = Row;
  using size_type = std::size_t;
  using iterator = rows_by_id_detail::Iterator<Row>;
  using const_iterator = rows_by_id_detail::Iterator<const Row>;
  using value_type = rows_by_id_detail::Entry<Row>;

  // Collects rows in any order and sorts them once at the end, as a load reads them in the
  // order they are stored. Of rows with the same id the first added is kept.
  class Builder {
   public:
    void add(Row row) {
      if (blocks_.empty() || blocks_.back().size() == kBlockRows) {
        blocks_.emplace_back().reserve(kBlockRows);
      }
      blocks_.back().push_back(std::move(row));
    }
    RowsById finish() && {
      // Rows read in id order had their texts allocated in that order too.
      if (rows_by_id_detail::sort_blocks(blocks_)) {
        rows_by_id_detail::reallocate_texts_in_order(blocks_);
      }
      return RowsById(std::move(blocks_));
    }

   private:
    std::vector<Block> blocks_;
  };

  RowsById() = default;
  // Rows in any order; of rows with the same id the first is kept.
  explicit RowsById(std::vector<Row> rows) {
    Builder builder;
    for (Row& row : rows) builder.add(std::move(row));
    rows.clear();
    *this = std::move(builder).finish();
  }
  // {{id, row}, ...} in any order, each id its row's own.
  RowsById(std::initializer_list<std::pair<key_type, Row>> entries) {
    Builder builder;
    for (const auto& [id, row] : entries) {
      check_key(id, row);
      builder.add(row);
    }
    *this = std::move(builder).finish();
  }

  size_type size() const { return size_; }
  bool empty() const { return size_ == 0; }

  iterator begin() { return {&blocks_, 0, 0}; }
  iterator end() { return {&blocks_, blocks_.size(), 0}; }
  const_iterator begin() const { return {&blocks_, 0, 0}; }
  const_iterator end() const { return {&blocks_, blocks_.size(), 0}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  iterator find(const key_type& id) {
    const Place place = locate(id);
    return place.found ? iterator(&blocks_, place.block, place.index) : end();
  }
  const_iterator find(const key_type& id) const {
    const Place place = locate(id);
    return place.found ? const_iterator(&blocks_, place.block, place.index) : end();
  }
  bool contains(const key_type& id) const { return locate(id).found; }
  size_type count(const key_type& id) const { return contains(id) ? 1 : 0; }

  // The row of an id the caller knows is there; a missing one is a broken invariant.
  Row& at(const key_type& id) {
    const Place place = locate(id);
    CHECK(place.found, "a row looked up by an id that has none");
    return blocks_[place.block][place.index];
  }
  const Row& at(const key_type& id) const {
    const Place place = locate(id);
    CHECK(place.found, "a row looked up by an id that has none");
    return blocks_[place.block][place.index];
  }

  // The row of the id, a default row carrying the id if there was none.
  Row& operator[](const key_type& id) {
    Place place = locate(id);
    if (!place.found) {
      Row row;
      row.node_id = id;
      place = insert_at(place, std::move(row));
    }
    return blocks_[place.block][place.index];
  }

  // Stores the row unless its id has one already, like a map's insert.
  template <class Entry>
  std::pair<iterator, bool> insert(Entry&& entry) {
    return emplace(std::forward<Entry>(entry).first, std::forward<Entry>(entry).second);
  }
  template <class Key, class Value>
  std::pair<iterator, bool> emplace(Key&& id, Value&& row) {
    check_key(id, row);
    Place place = locate(row.node_id);
    if (place.found) return {iterator(&blocks_, place.block, place.index), false};
    place = insert_at(place, Row(std::forward<Value>(row)));
    return {iterator(&blocks_, place.block, place.index), true};
  }
  template <class Value>
  std::pair<iterator, bool> insert_or_assign(const key_type& id, Value&& row) {
    check_key(id, row);
    Place place = locate(id);
    if (place.found) {
      blocks_[place.block][place.index] = std::forward<Value>(row);
      return {iterator(&blocks_, place.block, place.index), false};
    }
    place = insert_at(place, Row(std::forward<Value>(row)));
    return {iterator(&blocks_, place.block, place.index), true};
  }

  size_type erase(const key_type& id) {
    const Place place = locate(id);
    if (!place.found) return 0;
    erase_at(place.block, place.index);
    return 1;
  }
  // Gives the iterator to the row after the one erased.
  iterator erase(const_iterator position) {
    const auto [block, index] = erase_at(position.block(), position.index());
    return {&blocks_, block, index};
  }
  iterator erase(iterator position) { return erase(const_iterator(position)); }

  // Drops every row for which `pred(entry)` holds, in one sweep; gives how many went.
  template <class Pred>
  friend size_type erase_if(RowsById& rows, Pred pred) {
    const size_type before = rows.size_;
    std::vector<Block> kept;
    kept.reserve(rows.blocks_.size());
    for (Block& block : rows.blocks_) {
      std::erase_if(block, [&](Row& row) {
        return pred(value_type(static_cast<const Row&>(row).node_id, row));
      });
      if (!block.empty()) kept.push_back(std::move(block));
    }
    rows.blocks_ = std::move(kept);
    rows.refresh();
    return before - rows.size_;
  }

  void clear() {
    blocks_.clear();
    firsts_.clear();
    size_ = 0;
  }

  friend bool operator==(const RowsById& a, const RowsById& b) {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin(),
                                            [](auto x, auto y) { return x.second == y.second; });
  }

  // The rules the header states.
  bool well_formed() const {
    if (firsts_.size() != blocks_.size()) return false;
    size_type counted = 0;
    const key_type* previous = nullptr;
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const Block& block = blocks_[b];
      if (block.empty() || block.size() > kBlockRows) return false;
      if (firsts_[b] != block.front().node_id) return false;
      for (const Row& row : block) {
        if (previous != nullptr && !(*previous < row.node_id)) return false;
        previous = &row.node_id;
      }
      counted += block.size();
    }
    return counted == size_;
  }

 private:
  // Where an id is or would go: its block and its index in it.
  struct Place {
    std::size_t block = 0;
    std::size_t index = 0;
    bool found = false;
  };

  explicit RowsById(std::vector<Block> blocks) : blocks_(std::move(blocks)) { refresh(); }

  template <class Value>
  static void check_key(const key_type& id, const Value& row) {
    CHECK(id == row.node_id, "a row stored under an id other than its own");
  }

  // The block is the last one whose first id is not above `id`, else the first block.
  Place locate(const key_type& id) const {
    if (blocks_.empty()) return {};
    const auto after = std::upper_bound(firsts_.begin(), firsts_.end(), id);
    const std::size_t block =
        after == firsts_.begin() ? 0 : static_cast<std::size_t>(after - firsts_.begin()) - 1;
    const Block& rows = blocks_[block];
    const auto at =
        std::lower_bound(rows.begin(), rows.end(), id,
                         [](const Row& row, const key_type& k) { return row.node_id < k; });
    const auto index = static_cast<std::size_t>(at - rows.begin());
    return {block, index, at != rows.end() && at->node_id == id};
  }

  // Puts the row at its place, splitting a full block in two halves first; gives where it
  // went.
  Place insert_at(Place place, Row row) {
    ++size_;
    if (blocks_.empty()) {
      blocks_.emplace_back().reserve(kBlockRows);
      blocks_.back().push_back(std::move(row));
      firsts_.push_back(blocks_.back().front().node_id);
      return {0, 0, true};
    }
    if (blocks_[place.block].size() == kBlockRows) {
      Block upper;
      upper.reserve(kBlockRows);
      Block& full = blocks_[place.block];
      const std::size_t half = kBlockRows / 2;
      std::move(full.begin() + static_cast<std::ptrdiff_t>(half), full.end(),
                std::back_inserter(upper));
      full.resize(half);
      firsts_.insert(firsts_.begin() + static_cast<std::ptrdiff_t>(place.block) + 1,
                     upper.front().node_id);
      blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(place.block) + 1,
                     std::move(upper));
      if (place.index > half) {
        ++place.block;
        place.index -= half;
      }
    }
    Block& block = blocks_[place.block];
    block.insert(block.begin() + static_cast<std::ptrdiff_t>(place.index), std::move(row));
    if (place.index == 0) firsts_[place.block] = block.front().node_id;
    return {place.block, place.index, true};
  }

  // Removes one row; a block left empty goes, and one left under a quarter full joins a
  // neighbour when both fit in three quarters of a block, so that erasing many rows does not
  // leave a trail of nearly empty blocks. Gives the place of the row that followed.
  std::pair<std::size_t, std::size_t> erase_at(std::size_t b, std::size_t index) {
    --size_;
    Block& block = blocks_[b];
    block.erase(block.begin() + static_cast<std::ptrdiff_t>(index));
    if (block.empty()) {
      remove_block(b);
      return {b, 0};
    }
    if (index == 0) firsts_[b] = block.front().node_id;
    std::size_t next_block = b;
    std::size_t next_index = index;
    if (block.size() < kBlockRows / 4) {
      if (b + 1 < blocks_.size() && block.size() + blocks_[b + 1].size() <= kBlockRows * 3 / 4) {
        merge_into_previous(b + 1);
      } else if (b > 0 && blocks_[b - 1].size() + block.size() <= kBlockRows * 3 / 4) {
        next_index += blocks_[b - 1].size();
        next_block = b - 1;
        merge_into_previous(b);
      }
    }
    if (next_index == blocks_[next_block].size()) return {next_block + 1, 0};
    return {next_block, next_index};
  }

  void merge_into_previous(std::size_t b) {
    Block& into = blocks_[b - 1];
    std::move(blocks_[b].begin(), blocks_[b].end(), std::back_inserter(into));
    remove_block(b);
  }

  void remove_block(std::size_t b) {
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
    firsts_.erase(firsts_.begin() + static_cast<std::ptrdiff_t>(b));
  }

  // Rebuilds the first ids and the count from the blocks.
  void refresh() {
    firsts_.clear();
    firsts_.reserve(blocks_.size());
    size_ = 0;
    for (const Block& block : blocks_) {
      firsts_.push_back(block.front().node_id);
      size_ += block.size();
    }
  }

  std::vector<Block> blocks_;
  std::vector<key_type> firsts_;
  size_type size_ = 0;
};

}  // namespace engine::db
