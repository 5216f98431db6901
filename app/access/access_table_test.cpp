/*
 * Pins the access table from three sides: the keys it is built from, the answers it gives to
 * sample calls, and the rejection of altered tables. Each test builds its own tables with
 * build_table, so changes made in one do not reach another. The window labels are written out as
 * literals, so giving a label constant another value makes admitted cases fail here.
 */
#include "app/access/access_table.h"

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace app::access {
namespace {
namespace access_access_table_test {

TEST(AccessTable, GrantsTheNineCoreFacilitiesDefaultsOnly) {
  const AccessTable table = build_table();
  EXPECT_TRUE(well_formed(table));
  const auto granted = granted_operations();
  EXPECT_EQ(granted.size(), 92u);
  // is_sorted lets equal neighbours pass; a repeated key shows in the table's size instead,
  // because the map would fold the two into one entry and hold 91.
  EXPECT_TRUE(std::is_sorted(granted.begin(), granted.end()));
  EXPECT_EQ(table.allowed.size(), 92u);

  std::map<std::string, int> per_facility;
  for (const std::string_view key : granted) {
    // The part before the colon is the facility, so "event:emit" counts towards "event".
    ++per_facility[std::string(key.substr(0, key.find(':')))];
  }
  // These counts add up to the 92 above; they also notice a key exchanged for one of another
  // facility, which leaves the total as it was.
  const std::map<std::string, int> expected = {
      {"app", 8},       {"event", 4}, {"image", 5},   {"menu", 22},   {"path", 8},
      {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28},
  };
  EXPECT_EQ(per_facility, expected);
}

TEST(AccessTable, DecidesByOperationWindowAndOrigin) {
  const AccessTable table = build_table();
  struct Case {
    const char* key;
    const char* label;
    bool local;
    Decision expected;
  };
  // The last group starts from admitted calls and spoils the label, the origin or the key.
  // "event:listen " with its trailing space is refused because keys are matched whole.
  const Case cases[] = {
      // What the pages may do from either window.
      {"event:listen", "main", true, Decision::Admitted},
      {"event:listen", "pannello", true, Decision::Admitted},
      {"event:unlisten", "pannello", true, Decision::Admitted},
      {"window:inner_size", "pannello", true, Decision::Admitted},
      {"window:outer_position", "main", true, Decision::Admitted},
      {"path:join", "main", true, Decision::Admitted},
      // Effects that only the application's commands have.
      {"window:set_title", "main", true, Decision::Refused},
      {"window:show", "pannello", true, Decision::Refused},
      {"window:hide", "main", true, Decision::Refused},
      {"window:set_size", "main", true, Decision::Refused},
      {"webview:create", "main", true, Decision::Refused},
      {"webview:clear_all_browsing_data", "main", true, Decision::Refused},
      {"app:exit", "main", true, Decision::Refused},
      {"app:default_window_icon", "main", true, Decision::Refused},
      {"dialog:open", "main", true, Decision::Refused},
      {"dialog:save", "pannello", true, Decision::Refused},
      {"notification:notify", "main", true, Decision::Refused},
      {"opener:open_url", "main", true, Decision::Refused},
      {"opener:reveal_item", "pannello", true, Decision::Refused},
      {"updater:check", "main", true, Decision::Refused},
      {"autostart:enable", "main", true, Decision::Refused},
      // Another window, a remote page, a near miss of a key.
      {"event:listen", "finestra", true, Decision::Refused},
      {"event:listen", "Main", true, Decision::Refused},
      {"event:listen", "", true, Decision::Refused},
      {"event:listen", "main", false, Decision::Refused},
      {"window:title", "pannello", false, Decision::Refused},
      {"Event:listen", "main", true, Decision::Refused},
      {"event:listen ", "main", true, Decision::Refused},
      {"event", "main", true, Decision::Refused},
      {"", "main", true, Decision::Refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide(table, c.key, c.label, c.local), c.expected)
        << c.key << " from " << c.label << (c.local ? "" : " (remote)");
  }
}

TEST(AccessTable, WellFormedRefusesABrokenTable) {
  AccessTable extra_label = build_table();
  // begin() is "app:bundle_type", the lowest key. One entry with a third label is enough to fail
  // the whole table.
  extra_label.allowed.begin()->second.front().window_labels.push_back("finestra");
  AccessTable remote = build_table();
  remote.allowed.begin()->second.front().local_only = false;
  AccessTable two_grants = build_table();
  two_grants.allowed.begin()->second.push_back(Grant{{"main", "pannello"}, true});
  AccessTable unknown_key = build_table();
  // Dropping one key and adding another keeps the size at 92, so only the membership search can
  // catch this table.
  unknown_key.allowed.erase(unknown_key.allowed.begin());
  unknown_key.allowed["window:set_title"] = {Grant{{"main", "pannello"}, true}};
  for (const AccessTable* broken : {&extra_label, &remote, &two_grants, &unknown_key}) {
    EXPECT_FALSE(well_formed(*broken));
  }
}

}  // namespace access_access_table_test
}  // namespace
}  // namespace app::access
