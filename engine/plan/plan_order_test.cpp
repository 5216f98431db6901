/*
 * Checks the orders against real scans of an in-memory tree, combined with hand-made remote rows,
 * base rows and pairings. Entries are referred to by their position in the scan, so each test
 * builds its tree first, scans it, and then looks positions up by path. Running the same data
 * under Windows and Linux name rules shows which results depend on how names are normalized.
 */
#include "engine/plan/plan_order.h"

#include <string>
#include <unordered_map>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"
#include "testing/fs/mem_fs.h"

namespace engine::plan {
namespace {
namespace plan_plan_order_test {

using protocol::NodeId;

const platform::NamePolicyRules kWindows{platform::NamePolicy{platform::NamePlatform::Windows}};
const platform::NamePolicyRules kLinux{platform::NamePolicy{platform::NamePlatform::Linux}};

// The scan uses the Linux rules even where a test then orders by Windows keys. A failed scan is
// recorded as a test failure and yields an empty scan.
LocalScan scan_of(test_support::MemFs& fs) {
  auto scan = scan_local_tree(fs, kLinux, {}, {});
  EXPECT_THAT(scan, testing_support::IsOk());
  return scan ? std::move(*scan) : LocalScan{};
}

// The orders read nothing of a row but its name, so the parent is the same "0" for all and the
// other fields keep their defaults.
db::RemoteRow remote_row(std::string id, std::string name) {
  db::RemoteRow row;
  row.node_id = NodeId(std::move(id));
  row.parent_id = NodeId("0");
  row.name = std::move(name);
  return row;
}

TEST(SortLocalIndexes, OrdersByPathTextKeepingTiesInScanOrder) {
  test_support::MemFs fs;
  for (const char* path : {"d/b", "d/a b", "d/ab", "d/a/x"}) fs.add_file(split_path(path), "");
  const LocalScan scan = scan_of(fs);
  std::vector<std::size_t> positions;
  // The folder "d" has an entry though only files were added. Comparing component by component
  // would put "d/a/x" before "d/a b", as "a" is a prefix of "a b"; the joined text gives the
  // reverse.
  for (const char* path : {"d/b", "d/ab", "d/a/x", "d/a b", "d"}) {
    positions.push_back(*scan.position(split_path(path)));
  }
  sort_local_indexes(positions, scan);
  std::vector<std::string> texts;
  for (std::size_t p : positions) texts.push_back(join_path(scan.entries()[p].path));
  // By joined text: "d" < "d/a b" < "d/a/x" < "d/ab" < "d/b" (" " < "/" < "b").
  EXPECT_THAT(texts, ::testing::ElementsAre("d", "d/a b", "d/a/x", "d/ab", "d/b"));
}

TEST(SortCollidingSiblings, TheLocalOneThenTheBasedOneThenTheSmallerId) {
  test_support::MemFs fs;
  // Both files have the same name but for case, so only the folder tells whether a paired node
  // sits in "f".
  fs.add_file(split_path("f/REPORT.TXT"), "");
  fs.add_file(split_path("elsewhere/report.txt"), "");
  const LocalScan scan = scan_of(fs);
  const std::size_t here = *scan.position(split_path("f/REPORT.TXT"));
  const std::size_t away = *scan.position(split_path("elsewhere/report.txt"));

  db::RemoteRows remote;
  // The four names differ only in case and so share one Windows key; the ids rise from a1 to d4,
  // which makes the last tie-break easy to read.
  for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
           {"a1", "Report.txt"}, {"b2", "REPORT.TXT"}, {"c3", "report.TXT"}, {"d4", "rEport.txt"}}) {
    remote.emplace(NodeId(id), remote_row(id, name));
  }
  const RelPath folder = split_path("f");

  struct Case {
    std::string what;
    std::unordered_map<NodeId, std::size_t> paired;
    std::vector<std::string> based;
    std::vector<std::string> expected;
  };
  // In the third case d4 is local and c3 is only based, so d4 leads, c3 follows, and a1 and b2
  // fall back to their ids. In the last, c3 and b2 are paired to one entry and both count as
  // local, so c3's base row decides between them.
  const Case cases[] = {
      {"none local, none based: by id", {}, {}, {"a1", "b2", "c3", "d4"}},
      {"a base row first", {}, {"c3"}, {"c3", "a1", "b2", "d4"}},
      {"sitting here beats a base row", {{NodeId("d4"), here}}, {"c3"}, {"d4", "c3", "a1", "b2"}},
      {"paired to an entry in another folder does not sit here", {{NodeId("b2"), away}}, {},
       {"a1", "b2", "c3", "d4"}},
      {"two sitting here, one based: the based one", {{NodeId("c3"), here}, {NodeId("b2"), here}},
       {"c3"}, {"c3", "b2", "a1", "d4"}},
  };
  for (const Case& c : cases) {
    db::BaseRows base;
    for (const std::string& id : c.based) base[NodeId(id)];  // a default row of its own id
    const CollisionContext context{kWindows, remote, scan, c.paired, base, folder};
    // Built anew for each case because the sort works in place. This starting order equals none of
    // the expected ones, so a sort that did nothing would fail every case.
    std::vector<NodeId> nodes{NodeId("d4"), NodeId("b2"), NodeId("c3"), NodeId("a1")};
    sort_colliding_siblings(nodes, context);
    std::vector<std::string> ids;
    for (const NodeId& node : nodes) ids.push_back(node.text());
    EXPECT_THAT(ids, ::testing::ElementsAreArray(c.expected)) << c.what;
  }

  // A name sitting here under another key does not count: Linux keys keep case.
  const std::unordered_map<NodeId, std::size_t> paired{{NodeId("d4"), here}};
  const db::BaseRows none;
  std::vector<NodeId> nodes{NodeId("d4"), NodeId("b2")};
  sort_colliding_siblings(nodes, CollisionContext{kLinux, remote, scan, paired, none, folder});
  EXPECT_EQ(nodes.front(), NodeId("b2"));
}

TEST(OrderNames, PrefersTheNameAlreadyThereThenThePreferredThenBytes) {
  test_support::MemFs fs;
  fs.add_file(split_path("f/Alpha"), "");
  fs.add_file(split_path("g/beta"), "");
  const LocalScan scan = scan_of(fs);
  // Three spellings meet here: the map key "alpha", the remote name "ALPHA" and the local "Alpha".
  // The last two are the ones compared.
  const db::RemoteRow alpha = remote_row("1", "ALPHA");
  const db::RemoteRow beta = remote_row("2", "beta");
  const db::RemoteRow gamma = remote_row("3", "gamma");
  // "gamma" has no local entry, so it scores 0 and can gain only from the preferred set.
  const std::map<std::string, std::size_t> local_by_name{
      {"alpha", *scan.position(split_path("f/Alpha"))},
      {"beta", *scan.position(split_path("g/beta"))}};
  const std::map<std::string, const db::RemoteRow*> remote_by_name{
      {"alpha", &alpha}, {"beta", &beta}, {"gamma", &gamma}};
  const std::set<std::string> preferred{"gamma"};
  const RelPath folder = split_path("f");
  // The two contexts differ in nothing but the name rules.
  const NameOrderContext windows{kWindows, folder, scan, local_by_name, remote_by_name, preferred};
  const NameOrderContext linux{kLinux, folder, scan, local_by_name, remote_by_name, preferred};

  struct Case {
    const NameOrderContext* context;
    std::string x;
    std::string y;
    bool less;
  };
  // "betax" is in none of the maps: a name without a local entry scores 0 before its remote row is
  // looked up, so no CHECK fails.
  const Case cases[] = {
      // "alpha" has its entry here under the same Windows key: it goes first.
      {&windows, "alpha", "gamma", true},
      {&windows, "gamma", "alpha", false},
      // beta's entry lies in another folder: no score; gamma is preferred.
      {&windows, "gamma", "beta", true},
      {&windows, "beta", "gamma", false},
      // Under Linux keys "Alpha" is not "ALPHA": only the preferred set decides.
      {&linux, "gamma", "alpha", true},
      // Neither scored nor preferred: bytewise, a prefix first.
      {&windows, "beta", "betax", true},
      {&windows, "betax", "beta", false},
      {&windows, "beta", "beta", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(order_names(*c.context, c.x, c.y), c.less) << c.x << " < " << c.y;
  }
  EXPECT_TRUE(same_entry_name(windows, local_by_name.at("alpha"), "alpha"));
  // The entry and the remote row are both named "beta", so the folder alone makes this false.
  EXPECT_FALSE(same_entry_name(windows, local_by_name.at("beta"), "beta"));
}

}  // namespace plan_plan_order_test
}  // namespace
}  // namespace engine::plan
