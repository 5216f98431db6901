/*
 * Checks the node index and the map numbered by it against small hand-made row maps and one table
 * of 5000 nodes. Two helpers turn lists of ids into base or remote rows, from which the tests
 * build an index. Rows that an index refers to stay in named locals, since it holds pointers into
 * them.
 */
#include "engine/plan/node_rows.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace engine::plan {
namespace {
namespace plan_node_rows_test {

using protocol::NodeId;

NodeId id(std::string text) { return NodeId(std::move(text)); }

db::BaseRows base_rows(const std::vector<std::string>& ids) {
  db::BaseRows out;
  for (const std::string& text : ids) out[id(text)].node_id = id(text);
  return out;
}

db::RemoteRows remote_rows(const std::vector<std::string>& ids) {
  db::RemoteRows out;
  for (const std::string& text : ids) out[id(text)].node_id = id(text);
  return out;
}

TEST(NodeRowIndex, NumbersEveryNodeOnceInAscendingIdOrder) {
  // "10" sorts before "9" bytewise; "b" has both rows, "a" and "c" one each.
  const auto base = base_rows({"b", "c", "10"});
  const auto remote = remote_rows({"a", "b", "9"});
  NodeRowIndex rows;
  rows.build(base, remote);
  ASSERT_EQ(rows.size(), 5u);
  std::vector<std::string> order;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    order.push_back(rows.id(i).text());
    // Only the first pass hits the remembered number 0; each later one asks for the number after
    // it and goes through the slots.
    EXPECT_EQ(rows.index(rows.id(i)), i);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"10", "9", "a", "b", "c"}));
  // Addresses are compared, not contents: the index must point at the caller's rows rather than
  // hold copies.
  EXPECT_EQ(rows.base(id("b")), &base.at(id("b")));
  EXPECT_EQ(rows.remote(id("b")), &remote.at(id("b")));
  EXPECT_EQ(rows.base(id("a")), nullptr);
  EXPECT_EQ(rows.remote(id("c")), nullptr);
  // "b " and "1" lie close to the ids "b" and "10", so a match on a mere prefix would show here.
  for (const char* unknown : {"", "d", "b ", "1"}) {
    EXPECT_EQ(rows.index(id(unknown)), std::nullopt) << unknown;
    EXPECT_EQ(rows.base(id(unknown)), nullptr) << unknown;
  }
}

TEST(NodeRowIndex, EmptyOrUnbuiltFindsNothing) {
  NodeRowIndex unbuilt;
  EXPECT_EQ(unbuilt.size(), 0u);
  EXPECT_EQ(unbuilt.index(id("0")), std::nullopt);
  NodeRowIndex empty;
  // An empty table still gets 16 free slots, so the look-up below ends at the first one it probes.
  empty.build({}, {});
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.remote(id("0")), nullptr);
}

TEST(NodeRowIndex, FindsEveryNodeOfALargeTableWhoseProbesWrap) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5000; ++i) ids.push_back("n" + std::to_string(i));
  const auto base = base_rows(ids);
  NodeRowIndex rows;
  // 5000 nodes ask for 5000 + 1250 + 1 = 6251 slots, rounded up to 8192.
  rows.build(base, {});
  for (const std::string& text : ids) {
    const std::optional<std::size_t> at = rows.index(id(text));
    ASSERT_TRUE(at.has_value()) << text;
    EXPECT_EQ(rows.id(*at).text(), text);
  }
  EXPECT_EQ(rows.index(id("n5000")), std::nullopt);
}

TEST(NodeMap, HoldsNumberedAndOtherIdsAndKeepsValuesInPlace) {
  const auto base = base_rows({"a", "b"});
  NodeRowIndex rows;
  rows.build(base, {});
  NodeMap<std::string> map(rows);
  EXPECT_TRUE(map.empty());

  auto [first, fresh] = map.emplace(id("b"), "one");
  EXPECT_TRUE(fresh);
  // The root has no rows here: it is held beside the numbered nodes.
  map.emplace(id("0"), "root");
  map.emplace(id("a"), "two");
  EXPECT_EQ(map.emplace(id("b"), "ignored").second, false);
  EXPECT_EQ(first, map.find(id("b")));
  EXPECT_EQ(*first, "one");

  // std::string has no shared instances here, so the new text is assigned into the existing value
  // and the count stays 3.
  map.insert_or_assign(id("b"), "three");
  map.insert_or_assign(id("0"), "root again");
  EXPECT_EQ(first, map.find(id("b")));
  EXPECT_EQ(map.at(id("b")), "three");
  EXPECT_EQ(map.at(id("0")), "root again");
  EXPECT_EQ(map.size(), 3u);
  EXPECT_FALSE(map.contains(id("c")));
  EXPECT_EQ(*map.find_at(*rows.index(id("a"))), "two");

  std::vector<std::string> seen;
  map.for_each([&](const NodeId& node, const std::string& value) {
    seen.push_back(node.text() + "=" + value);
  });
  // "0" comes last although it sorts before "a": ids without a number follow the numbered ones.
  EXPECT_EQ(seen, (std::vector<std::string>{"a=two", "b=three", "0=root again"}));

  NodeMap<std::string> taken = std::move(map);
  EXPECT_TRUE(map.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  EXPECT_FALSE(map.contains(id("a")));
  EXPECT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken.at(id("a")), "two");
}

// Without an index every id goes to the hash map, and the second assignment to "x" replaces the
// value without raising the count.
TEST(NodeMap, UnboundHoldsEverythingBeside) {
  NodeMap<int> map;
  map.insert_or_assign(id("x"), 1);
  map.insert_or_assign(id("x"), 2);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at(id("x")), 2);
  EXPECT_EQ(map.find(id("y")), nullptr);
}

}  // namespace plan_node_rows_test
}  // namespace
}  // namespace engine::plan
