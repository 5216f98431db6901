/*
 * Checks the id-ordered row table RowsById against expected id lists, counts and a std::map that
 * receives the same operations. A row's size doubles as a tag that tells two rows of one id apart,
 * so a test can see which of them the table kept. The larger tests use hundreds or thousands of
 * zero-padded ids so that rows spread over several blocks, and they call well_formed() between
 * steps to check the table's structure as well as its contents. The last test mixes the operations
 * at random from fixed seeds and ends by rebuilding the table in bulk from the same rows.
 */
#include "engine/db/rows_by_id.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <ranges>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/db/base_table.h"
#include "engine/db/remote_table.h"

namespace engine::db {
namespace {
namespace db_rows_by_id_test {

using protocol::NodeId;
using Rows = RowsById<BaseRow>;
using Model = std::map<NodeId, BaseRow>;

// The name is derived from the id, so a row that ends up under the wrong id also differs in its
// name. Equality checks pass only if the same size is given on both sides.
BaseRow row_of(const std::string& id, std::uint64_t size = 0) {
  BaseRow row;
  row.node_id = NodeId(id);
  row.parent_id = NodeId("0");
  row.name = "name of " + id;
  row.size = size;
  return row;
}

// Zero-padded so that byte order is number order, and enough of them to fill many blocks.
std::string numbered(int i) { return fmt::format("n{:05}", i); }

// Collects the ids in iteration order, and on the way checks that the id an entry shows is the one
// stored in its row.
std::vector<std::string> ids_of(const Rows& rows) {
  std::vector<std::string> ids;
  for (const auto& [id, row] : rows) {
    EXPECT_EQ(id, row.node_id);
    ids.push_back(id.text());
  }
  return ids;
}

// The container holds exactly the model's rows, in its order, and finds each of them.
void expect_same(const Rows& rows, const Model& model, const std::string& label) {
  // A failed ASSERT returns from this helper only; the calling test carries on, so the label has
  // to say which case or step failed.
  ASSERT_TRUE(rows.well_formed()) << label;
  ASSERT_EQ(rows.size(), model.size()) << label;
  // Table and model are walked in step, so a row out of order shows up at its position. The lookup
  // by id is checked separately, since iteration could be right while the search for a block is
  // wrong.
  auto it = rows.begin();
  for (const auto& [id, row] : model) {
    ASSERT_NE(it, rows.end()) << label;
    ASSERT_EQ(it->first, id) << label;
    ASSERT_EQ(it->second, row) << label;
    ++it;
    ASSERT_TRUE(rows.contains(id)) << label;
  }
  EXPECT_EQ(it, rows.end()) << label;
}

TEST(RowsById, IteratesInByteOrderWhateverTheOrderOfConstruction) {
  const std::vector<std::string> ids = {"9", "10", "b", "a", "0", "ab", "A"};
  std::vector<BaseRow> rows;
  for (const std::string& id : ids) rows.push_back(row_of(id));
  const Rows built(rows);
  EXPECT_TRUE(built.well_formed());
  // Bytes decide, not numbers or letter case: "10" precedes "9" because '1' is below '9', "A"
  // precedes "a", and "a" precedes the longer "ab".
  EXPECT_EQ(ids_of(built), (std::vector<std::string>{"0", "10", "9", "A", "a", "ab", "b"}));

  Rows from_pairs{{NodeId("b"), row_of("b")}, {NodeId("10"), row_of("10")}};
  EXPECT_EQ(ids_of(from_pairs), (std::vector<std::string>{"10", "b"}));
  EXPECT_TRUE(Rows(std::vector<BaseRow>{}).empty());
}

TEST(RowsById, ConstructionKeepsTheFirstRowOfARepeatedId) {
  // Many rows, shuffled, every id twice: the sort moves rows across blocks.
  std::vector<BaseRow> rows;
  for (int i = 0; i < 1000; ++i) rows.push_back(row_of(numbered(i), 1));
  std::mt19937 random(7);
  std::shuffle(rows.begin(), rows.end(), random);
  for (int i = 0; i < 1000; ++i) rows.push_back(row_of(numbered(i), 2));
  // Only the second thousand is shuffled here, so each row of size 1 still comes before its size 2
  // twin. Shuffling the whole vector would make the surviving row a matter of chance.
  std::shuffle(rows.begin() + 1000, rows.end(), random);

  const Rows built(rows);
  ASSERT_TRUE(built.well_formed());
  ASSERT_EQ(built.size(), 1000U);
  int expected = 0;
  for (const auto& [id, row] : built) {
    // The counter runs with the iteration, so one missing, repeated or misplaced row makes the ids
    // after it disagree too.
    EXPECT_EQ(id.text(), numbered(expected++));
    EXPECT_EQ(row.size, 1U) << id.text();
  }
}

TEST(RowsById, BuildingMovesNoTextsValueShortOrLongOfEitherTable) {
  // Texts on the heap are given new buffers in id order once the rows are sorted; short ones
  // stay where they are. Every value must come out as it went in, row by row.
  const std::string long_text(40, 'x');
  std::vector<BaseRow> base;
  std::vector<RemoteRow> remote;
  // 700 rows need at least six blocks of 128. The different divisors mix short and long texts
  // within a row: row 3 has a short id and a long parent id, while row 4 has a long id with a
  // short parent id and revision.
  for (int i = 0; i < 700; ++i) {
    const std::string id = i % 3 == 0 ? numbered(i) : numbered(i) + long_text;
    BaseRow b = row_of(id, static_cast<std::uint64_t>(i));
    b.parent_id = NodeId(i % 2 == 0 ? "0" : "folder " + long_text + numbered(i / 10));
    b.local_name = i % 5 == 0 ? b.name : "local " + long_text + std::to_string(i);
    b.revision = protocol::Revision(i % 4 == 0 ? "r1" : "revision " + long_text);
    base.push_back(b);
    RemoteRow r;
    r.node_id = b.node_id;
    // Every seventh remote row keeps its default parent id, so the build also meets rows where
    // that field was not set.
    if (i % 7 != 0) r.parent_id = b.parent_id;
    r.name = b.local_name;
    r.revision = b.revision;
    if (i % 2 == 1) r.web_url = "https://archive.test/" + long_text + std::to_string(i);
    r.sha256 = i % 3 == 1 ? std::string(64, 'a') : std::string("odd digest") + long_text;
    remote.push_back(r);
  }
  std::mt19937 random(11);
  std::shuffle(base.begin(), base.end(), random);
  std::shuffle(remote.begin(), remote.end(), random);

  const Rows base_rows(base);
  const RowsById<RemoteRow> remote_rows(remote);
  ASSERT_TRUE(base_rows.well_formed());
  ASSERT_TRUE(remote_rows.well_formed());
  ASSERT_EQ(base_rows.size(), base.size());
  ASSERT_EQ(remote_rows.size(), remote.size());
  // Looks each row up by id, because the source vector is still in shuffled order, and compares
  // the whole row so that a text swapped between two rows is caught.
  for (const BaseRow& b : base) EXPECT_EQ(base_rows.at(b.node_id), b) << b.node_id.text();
  for (const RemoteRow& r : remote) EXPECT_EQ(remote_rows.at(r.node_id), r) << r.node_id.text();
}

TEST(RowsById, FindsAndErasesAcrossBlockSplitsAndMerges) {
  struct Case {
    const char* label;
    std::vector<int> order;
  };
  std::vector<int> ascending(3000);
  for (int i = 0; i < 3000; ++i) ascending[i] = i;
  // Ascending order adds each row at the end, descending at the front, and the shuffled order
  // lands anywhere, so blocks fill and split at different places.
  std::vector<int> descending(ascending.rbegin(), ascending.rend());
  std::vector<int> shuffled = ascending;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
  const Case cases[] = {
      {"ascending", ascending}, {"descending", descending}, {"shuffled", shuffled}};
  for (const Case& c : cases) {
    Rows rows;
    Model model;
    for (int i : c.order) {
      ASSERT_TRUE(rows.emplace(NodeId(numbered(i)), row_of(numbered(i), i)).second) << c.label;
      model.emplace(NodeId(numbered(i)), row_of(numbered(i), i));
    }
    expect_same(rows, model, c.label);
    // A second emplace of a present id must report false and leave the stored row alone: its size
    // stays 5 and does not become 99.
    ASSERT_FALSE(rows.emplace(NodeId(numbered(5)), row_of(numbered(5), 99)).second);
    EXPECT_EQ(rows.at(NodeId(numbered(5))).size, 5U) << c.label;
    // "n" sorts before "n00000" and "z" after the last id, so these lookups miss at both ends of
    // the table.
    EXPECT_FALSE(rows.contains(NodeId("n")));
    EXPECT_EQ(rows.find(NodeId("z")), rows.end());

    // Erasing most rows, in the same order, empties blocks and joins the thin ones.
    for (int i : c.order) {
      // Multiples of ten stay, which leaves 300 of the 3000 rows for the comparison with the model
      // and for the final emptying.
      if (i % 10 == 0) continue;
      ASSERT_EQ(rows.erase(NodeId(numbered(i))), 1U) << c.label;
      model.erase(NodeId(numbered(i)));
    }
    EXPECT_EQ(rows.erase(NodeId(numbered(1))), 0U);
    expect_same(rows, model, c.label);
    for (int i : c.order) {
      if (i % 10 == 0) {
        ASSERT_EQ(rows.erase(NodeId(numbered(i))), 1U) << c.label;
      }
    }
    EXPECT_TRUE(rows.empty()) << c.label;
    EXPECT_TRUE(rows.well_formed()) << c.label;
    EXPECT_EQ(rows.begin(), rows.end()) << c.label;
  }
}

TEST(RowsById, ErasingByIteratorGivesTheNextRowAcrossBlocks) {
  Rows rows;
  for (int i = 0; i < 1000; ++i) rows.emplace(NodeId(numbered(i)), row_of(numbered(i)));
  // Erase every row but each 50th through the iterator each erase gives back.
  int kept = 0;
  for (auto it = rows.begin(); it != rows.end();) {
    // Read before the erase, which removes the row this entry refers to. std::stoi reads base ten,
    // so "00049" gives 49.
    const int number = std::stoi(it->first.text().substr(1));
    if (number % 50 == 0) {
      ++it;
      ++kept;
      continue;
    }
    it = rows.erase(it);
    ASSERT_TRUE(rows.well_formed());
    if (it != rows.end()) {
      // Rows after the erased one have not been touched yet, so its successor is exactly the next
      // number: erasing 49 must give 50, even where the two lie in different blocks.
      EXPECT_EQ(std::stoi(it->first.text().substr(1)), number + 1);
    }
  }
  // The multiples of 50 below 1000 run from 0 to 950, which makes 20.
  EXPECT_EQ(kept, 20);
  EXPECT_EQ(rows.size(), 20U);
  EXPECT_EQ(ids_of(rows).front(), numbered(0));
  EXPECT_EQ(ids_of(rows).back(), numbered(950));
}

TEST(RowsById, SubscriptMakesADefaultRowCarryingItsId) {
  Rows rows;
  rows[NodeId("a")].size = 3;
  EXPECT_EQ(rows.at(NodeId("a")).node_id, NodeId("a"));
  EXPECT_EQ(rows.at(NodeId("a")).size, 3U);
  // The second subscript finds the existing row, so the size of 3 set earlier must survive.
  rows[NodeId("a")].name = "kept";
  EXPECT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows.at(NodeId("a")).size, 3U);
  EXPECT_EQ(rows.count(NodeId("a")), 1U);
  EXPECT_EQ(rows.count(NodeId("b")), 0U);
}

TEST(RowsById, InsertOrAssignReplacesTheWholeRow) {
  Rows rows;
  EXPECT_TRUE(rows.insert_or_assign(NodeId("a"), row_of("a", 1)).second);
  const auto [at, inserted] = rows.insert_or_assign(NodeId("a"), row_of("a", 2));
  EXPECT_FALSE(inserted);
  EXPECT_EQ(at->second.size, 2U);
  EXPECT_EQ(rows.size(), 1U);
  EXPECT_TRUE(rows.insert(std::pair{NodeId("b"), row_of("b")}).second);
  // Unlike insert_or_assign, insert does not overwrite: the row keeps size 0 and the new size 5 is
  // dropped.
  EXPECT_FALSE(rows.insert(std::pair{NodeId("b"), row_of("b", 5)}).second);
  EXPECT_EQ(rows.at(NodeId("b")).size, 0U);
}

TEST(RowsById, EraseIfDropsTheMatchingRowsOnly) {
  Rows rows;
  for (int i = 0; i < 700; ++i) rows.emplace(NodeId(numbered(i)), row_of(numbered(i), i % 7));
  const auto gone = erase_if(rows, [](const auto& entry) { return entry.second.size != 0; });
  // Sizes cycle through 0 to 6, a hundred rows each, so the six nonzero values account for 600
  // erased rows.
  EXPECT_EQ(gone, 600U);
  ASSERT_TRUE(rows.well_formed());
  EXPECT_EQ(rows.size(), 100U);
  for (const auto& [id, row] : rows) EXPECT_EQ(row.size, 0U) << id.text();
  EXPECT_EQ(erase_if(rows, [](const auto&) { return true; }), 100U);
  EXPECT_TRUE(rows.empty());
  EXPECT_TRUE(rows.well_formed());
}

TEST(RowsById, EqualityComparesEveryRow) {
  const Rows a{{NodeId("a"), row_of("a", 1)}, {NodeId("b"), row_of("b", 2)}};
  Rows b;
  // Filled in the opposite order to `a`; equality must depend on the rows and not on how they
  // arrived.
  b.emplace(NodeId("b"), row_of("b", 2));
  b.emplace(NodeId("a"), row_of("a", 1));
  EXPECT_EQ(a, b);
  // Same ids and row count, with one field changed, so comparing ids alone would not notice.
  b.at(NodeId("b")).size = 3;
  EXPECT_NE(a, b);
  b.erase(NodeId("b"));
  EXPECT_NE(a, b);
  b.clear();
  EXPECT_EQ(b, Rows{});
}

TEST(RowsById, ReadsLikeARangeOfPairs) {
  const Rows rows{{NodeId("b"), row_of("b")}, {NodeId("a"), row_of("a")}};
  std::vector<std::string> keys;
  for (const NodeId& id : std::views::keys(rows)) keys.push_back(id.text());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
  // The end position lies at index 0 of the block past the last one. Stepping back must enter the
  // previous block and stop at its last row, here block 0, index 1.
  auto last = rows.end();
  --last;
  EXPECT_EQ(last->first, NodeId("b"));
}

TEST(RowsByIdDeathTest, AMissingRowOrARowUnderAnotherIdStopsTheProgram) {
  // EXPECT_DEATH runs its statement in a child process, so this table still holds only "a" for
  // each of the checks.
  Rows rows{{NodeId("a"), row_of("a")}};
  EXPECT_DEATH((void)rows.at(NodeId("b")), "an id that has none");
  EXPECT_DEATH(rows.emplace(NodeId("b"), row_of("a")), "an id other than its own");
  // A default row does not carry the id "b", so assigning it must stop the program as well; only
  // the subscript operator fills in the id itself.
  EXPECT_DEATH(rows.insert_or_assign(NodeId("b"), BaseRow{}), "an id other than its own");
}

// Random operations against an ordered map of the same rows, checked whole after each.
TEST(RowsById, MatchesAnOrderedMapOverRandomOperations) {
  for (const std::uint32_t seed : {1U, 2U, 3U, 4U}) {
    std::mt19937 random(seed);
    Rows rows;
    Model model;
    const auto any_id = [&] {
      // With 1501 possible ids over 6000 steps, ids recur often, so operations meet both present
      // and absent rows.
      return NodeId(numbered(std::uniform_int_distribution<int>(0, 1500)(random)));
    };
    for (int step = 0; step < 6000; ++step) {
      const NodeId id = any_id();
      const std::uint64_t size = random() % 1000;
      const std::string label = fmt::format("seed {} step {}", seed, step);
      switch (random() % 7) {
        case 0:
        case 1: {
          const bool inserted = rows.emplace(id, row_of(id.text(), size)).second;
          ASSERT_EQ(inserted, model.emplace(id, row_of(id.text(), size)).second) << label;
          break;
        }
        case 2:
          rows.insert_or_assign(id, row_of(id.text(), size));
          model.insert_or_assign(id, row_of(id.text(), size));
          break;
        case 3:
          rows[id].size += size;
          // std::map's subscript makes a row without an id, while the table's sets it, so the
          // model gets its id by hand before the sizes are added.
          if (!model.contains(id)) model[id].node_id = id;
          model[id].size += size;
          break;
        case 4:
          ASSERT_EQ(rows.erase(id), model.erase(id)) << label;
          break;
        case 5: {
          const auto at = rows.find(id);
          const auto in_model = model.find(id);
          ASSERT_EQ(at == rows.end(), in_model == model.end()) << label;
          // This break leaves the switch, not the loop, so the checks after the switch still run
          // for a missing id.
          if (at == rows.end()) break;
          const auto next = rows.erase(at);
          const auto model_next = model.erase(in_model);
          ASSERT_EQ(next == rows.end(), model_next == model.end()) << label;
          if (next != rows.end()) {
            ASSERT_EQ(next->first, model_next->first) << label;
          }
          break;
        }
        default:
          // Mass erasure is possible only at steps divisible by 500, since one cut can remove a
          // large share of the rows; otherwise this case changes nothing.
          if (step % 500 == 0) {
            const std::uint64_t cut = size;
            ASSERT_EQ(erase_if(rows, [&](const auto& e) { return e.second.size < cut; }),
                      std::erase_if(model, [&](const auto& e) { return e.second.size < cut; }))
                << label;
          }
          break;
      }
      ASSERT_TRUE(rows.well_formed()) << label;
      ASSERT_EQ(rows.size(), model.size()) << label;
      // The row-by-row comparison walks the whole table, so it runs at every 250th step, while the
      // two checks above run after each one.
      if (step % 250 == 0) expect_same(rows, model, label);
    }
    expect_same(rows, model, fmt::format("seed {} at the end", seed));
    std::vector<BaseRow> all;
    for (const auto& [id, row] : model) all.push_back(row);
    std::shuffle(all.begin(), all.end(), random);
    // The bulk build sorts shuffled rows into full blocks, whereas `rows` grew by single inserts
    // and erases. The two must compare equal however their rows are divided into blocks.
    EXPECT_EQ(Rows(all), rows) << "seed " << seed;
  }
}

}  // namespace db_rows_by_id_test
}  // namespace
}  // namespace engine::db
