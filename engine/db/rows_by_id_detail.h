// The machinery behind db::RowsById that its callers never name: the iterator over its blocks,
// the pair of references an iterator yields, the one-time sort of rows read in any order, and
// the move of their heap texts into that order.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "protocol/ids.h"

namespace engine::db::rows_by_id_detail {

// The most rows one block holds. Small enough that an insert or erase moves few rows, large
// enough that the per-block overhead (a vector and a copy of the first id) stays a few bytes a
// row.
inline constexpr std::size_t kBlockRows = 128;

template <class Row>
using Block = std::vector<Row>;

// What `*it` gives: the node id and its row, by reference, like a map's element.
template <class Row>
using Entry = std::pair<const protocol::NodeId&, Row&>;

// `it->first` and `it->second` on an iterator whose element is a pair of references made on
// the spot.
template <class Row>
struct EntryArrow {
  Entry<Row> entry;
  const Entry<Row>* operator->() const { return &entry; }
};

template <class Row>
class Iterator {
  using Blocks =
      std::conditional_t<std::is_const_v<Row>, const std::vector<Block<std::remove_const_t<Row>>>,
                         std::vector<Block<Row>>>;

 public:
  using iterator_category = std::bidirectional_iterator_tag;
  using iterator_concept = std::bidirectional_iterator_tag;
  using value_type = Entry<Row>;
  using reference = Entry<Row>;
  using difference_type = std::ptrdiff_t;

  Iterator() = default;
  Iterator(Blocks* blocks, std::size_t block, std::size_t index)
      : blocks_(blocks), block_(block), index_(index) {}
  // Every iterator converts to the read-only one (for a read-only one, this is its copy).
  template <std::same_as<std::remove_const_t<Row>> Other>
  Iterator(const Iterator<Other>& other)  // NOLINT(google-explicit-constructor)
      : blocks_(other.blocks_), block_(other.block_), index_(other.index_) {}

  reference operator*() const {
    Row& row = (*blocks_)[block_][index_];
    return {row.node_id, row};
  }
  EntryArrow<Row> operator->() const { return {**this}; }

  Iterator& operator++() {
    if (++index_ == (*blocks_)[block_].size()) {
      ++block_;
      index_ = 0;
    }
    return *this;
  }
  Iterator operator++(int) {
    Iterator before = *this;
    ++*this;
    return before;
  }
  Iterator& operator--() {
    if (index_ == 0) {
      --block_;
      index_ = (*blocks_)[block_].size();
    }
    --index_;
    return *this;
  }
  Iterator operator--(int) {
    Iterator before = *this;
    --*this;
    return before;
  }

  friend bool operator==(const Iterator& a, const Iterator& b) {
    return a.block_ == b.block_ && a.index_ == b.index_;
  }

  std::size_t block() const { return block_; }
  std::size_t index() const { return index_; }

 private:
  template <class>
  friend class Iterator;

  Blocks* blocks_ = nullptr;
  std::size_t block_ = 0;
  std::size_t index_ = 0;
};

// Rows laid out as full blocks of kBlockRows (the last one may be shorter), addressed by their
// position across all blocks.
template <class Row>
Row& at_position(std::vector<Block<Row>>& blocks, std::size_t position) {
  return blocks[position / kBlockRows][position % kBlockRows];
}

// A row whose texts may sit on the heap hands each to `f` (taking std::string&) through
// `for_each_text(f)`, always in the same order; `f` may give a text a new buffer and leaves its
// value as it was.
template <class Row>
concept ListsTexts = requires(Row& row) {
  row.for_each_text([](std::string&) {});
};

// Moves the rows' texts that sit on the heap so that their buffers ascend in the rows' order.
// A load reads rows in the order they are stored, which is the order they were synced in, and
// a pass walks them by id: with each text where the load allocated it, every row sends that
// walk to random places in memory. The texts are copied aside, their buffers freed from the
// highest address down, and allocated again in the rows' order: the allocator hands freed
// blocks of a size back last freed first, so the new buffers take the same memory, lowest
// address first, and the heap does not grow.
template <class Row>
void reallocate_texts_in_order(std::vector<Block<Row>>& blocks) {
  if constexpr (ListsTexts<Row>) {
    static const std::size_t inline_chars = std::string().capacity();
    struct Held {
      std::string* text;
      std::size_t at;  // in `saved`
      std::size_t size;
    };
    std::size_t count = 0;
    std::size_t bytes = 0;
    for (Block<Row>& block : blocks) {
      for (Row& row : block) {
        row.for_each_text([&](std::string& text) {
          if (text.capacity() <= inline_chars) return;
          ++count;
          bytes += text.size();
        });
      }
    }
    std::vector<Held> held;
    held.reserve(count);
    std::string saved;
    saved.reserve(bytes);
    for (Block<Row>& block : blocks) {
      for (Row& row : block) {
        row.for_each_text([&](std::string& text) {
          if (text.capacity() <= inline_chars) return;
          held.push_back(Held{&text, saved.size(), text.size()});
          saved += text;
        });
      }
    }
    // Each buffer's address beside its text, so that sorting compares numbers in place.
    std::vector<std::pair<std::uintptr_t, std::string*>> by_address;
    by_address.reserve(held.size());
    for (const Held& h : held) {
      by_address.emplace_back(reinterpret_cast<std::uintptr_t>(h.text->data()), h.text);
    }
    std::sort(by_address.begin(), by_address.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [address, text] : by_address) std::string().swap(*text);
    // Built at their size: assigning into an emptied string would round its buffer up.
    for (const Held& h : held) *h.text = std::string(saved, h.at, h.size);
  }
}

// The first eight bytes of `text` as a big-endian number, zeros after a shorter text: of two
// texts, the one with the smaller number sorts first (as unsigned bytes), and equal numbers
// leave the order to the bytes after.
inline std::uint64_t id_prefix(std::string_view text) {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    prefix <<= 8;
    if (i < text.size()) prefix |= static_cast<unsigned char>(text[i]);
  }
  return prefix;
}

// Sorts full blocks by node id in place, keeping the first of rows with the same id (in the
// order they came) and dropping the others. The rows' ids are sorted as positions and each
// row then moves once along the cycles of that permutation, so the rows are never held twice.
// Whether any row moved: rows read already in id order are left as they were.
template <class Row>
bool sort_blocks(std::vector<Block<Row>>& blocks) {
  std::size_t count = 0;
  for (const Block<Row>& block : blocks) count += block.size();
  auto id_at = [&](std::size_t position) -> const protocol::NodeId& {
    return at_position(blocks, position).node_id;
  };

  bool sorted_unique = true;
  for (std::size_t i = 1; i < count && sorted_unique; ++i) sorted_unique = id_at(i - 1) < id_at(i);
  if (sorted_unique) return false;

  // Sorted by the ids' first eight bytes held beside each position, which settle nearly every
  // comparison without reaching the row; the ids themselves only break a tie of those, and the
  // positions one of equal ids, which keeps the first of them first.
  struct Keyed {
    std::uint64_t prefix;
    std::uint32_t position;
  };
  std::vector<Keyed> keyed(count);
  for (std::size_t i = 0; i < count; ++i) {
    keyed[i] = {id_prefix(id_at(i).text()), static_cast<std::uint32_t>(i)};
  }
  std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const int order = id_at(a.position).text().compare(id_at(b.position).text());
    return order != 0 ? order < 0 : a.position < b.position;
  });
  std::vector<std::uint32_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = keyed[i].position;
  keyed = {};

  // order[i] names the row that belongs at i. Follow each cycle once, marking a filled place
  // by making it name itself.
  for (std::size_t start = 0; start < count; ++start) {
    if (order[start] == start) continue;
    Row held = std::move(at_position(blocks, start));
    std::size_t place = start;
    for (;;) {
      const std::size_t from = order[place];
      order[place] = static_cast<std::uint32_t>(place);
      if (from == start) {
        at_position(blocks, place) = std::move(held);
        break;
      }
      at_position(blocks, place) = std::move(at_position(blocks, from));
      place = from;
    }
  }

  // Later rows of an id already kept go; the rest close up, still as full blocks.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (kept > 0 && id_at(kept - 1) == id_at(i)) continue;
    if (kept != i) at_position(blocks, kept) = std::move(at_position(blocks, i));
    ++kept;
  }
  while (count > kept) {
    blocks.back().pop_back();
    if (blocks.back().empty()) blocks.pop_back();
    --count;
  }
  return true;
}

}  // namespace engine::db::rows_by_id_detail
