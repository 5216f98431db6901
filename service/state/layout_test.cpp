/*
 * Checks how layout files are read, saved and migrated. A shared table runs against both layout
 * types, because they use the same member readers; the remaining tests cover the workspace
 * layout's nested records, its exact text on disk, the user's choices and the workspace marker.
 * Files are written to a ScratchDir under their real names, so load and save are tested together
 * with the JSON rules.
 */
#include "service/state/layout.h"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/posix_test_support.h"
#include "service/state/markers.h"
#include "service/state/shares_layout.h"
#include "testing/expected_matchers.h"

namespace service::state {
namespace {
namespace state_layout_test {

using platform::std_fs::test::ScratchDir;
using ::testing::ElementsAre;
using testing_support::IsOk;

// Rules both layouts share: a row either reads as a layout with the given folder name and
// selected ids, or gives the default.
struct SharedCase {
  std::string text;
  std::optional<std::string> folder_name;
  IdSet selected;
  // When false, the row expects a decode error and the other expected values are not looked at.
  bool usable;
};

// Blank text is not JSON and fails, while "{}" reads as all defaults. Null is accepted for
// folder_name but not for selected, unknown members are skipped even when nested, and a member
// given twice fails. "..." is a usable folder name because only "." and ".." are special.
const std::vector<SharedCase> kSharedCases = {
    {"", std::nullopt, {}, false},
    {"   \n", std::nullopt, {}, false},
    {"{}", std::nullopt, {}, true},
    {R"({"folder_name":"Spazi"})", "Spazi", {}, true},
    {R"({"folder_name":null,"selected":["b","a","b"]})", std::nullopt, {"a", "b"}, true},
    {R"({"folder_name":"Spazi","x":{"y":[1,null]}})", "Spazi", {}, true},
    {R"({"selected":null})", std::nullopt, {}, false},
    {R"({"selected":"a"})", std::nullopt, {}, false},
    {R"({"selected":[1]})", std::nullopt, {}, false},
    {R"({"folder_name":"a","folder_name":"b"})", std::nullopt, {}, false},
    {R"({"folder_name":"Spazi"} x)", std::nullopt, {}, false},
    // A folder member is one path component.
    {R"({"folder_name":""})", std::nullopt, {}, false},
    {R"({"folder_name":"."})", std::nullopt, {}, false},
    {R"({"folder_name":".."})", std::nullopt, {}, false},
    {R"({"folder_name":"a/b"})", std::nullopt, {}, false},
    {R"({"folder_name":"a\u0000b"})", std::nullopt, {}, false},
    {R"({"folder_name":"...", "selected":["x"]})", "...", {"x"}, true},
};

template <typename R>
void check_shared_rules() {
  for (const SharedCase& c : kSharedCases) {
    const auto record = R::from_json(c.text);
    // A mismatch returns from this helper, so later rows are not checked for that type, but the
    // caller still goes on to the next one.
    ASSERT_EQ(record.has_value(), c.usable) << c.text;
    if (!record) continue;
    EXPECT_EQ(record->folder_name, c.folder_name) << c.text;
    EXPECT_EQ(record->selected, c.selected) << c.text;
  }
}

TEST(LayoutFiles, SharedReadingRules) {
  check_shared_rules<Layout>();
  check_shared_rules<SharesLayout>();
}

TEST(LayoutFiles, MissingFileGivesTheDefaults) {
  ScratchDir dir;
  const Layout layout = Layout::load(dir.path());
  EXPECT_EQ(layout.folder_name, std::nullopt);
  EXPECT_EQ(layout.archive_name, std::nullopt);
  EXPECT_TRUE(layout.excluded.empty() && layout.selected.empty() && layout.evicting.empty());
  EXPECT_FALSE(layout.selection_v16);
  EXPECT_TRUE(layout.folders.empty() && layout.pending_archive.empty() && layout.archived.empty());
  EXPECT_EQ(SharesLayout::load(dir.path()), SharesLayout{});
  // One bad member loses the whole file.
  dir.write("spazi.json", R"({"folder_name":"Spazi","selected":null})");
  dir.write("condivisi.json", R"({"folder_name":"Condivisi","known":[1]})");
  // folder_name was well formed, yet it is lost along with the bad member: no half-read layout
  // comes back.
  EXPECT_EQ(Layout::load(dir.path()), Layout{});
  EXPECT_EQ(SharesLayout::load(dir.path()), SharesLayout{});
  // Each load reads the file again, so a repaired file is usable at once.
  dir.write("spazi.json", R"({"folder_name":"Spazi"})");
  EXPECT_EQ(Layout::load(dir.path()).folder_name, "Spazi");
}

TEST(WorkspaceLayout, NestedRecordsAndReasons) {
  struct Case {
    std::string text;
    bool usable;
  };
  const std::string folder = R"("1":{"folder":"Progetti","server_name":"Progetti"})";
  // Members of a nested record are required: a folder without server_name or an archived entry
  // without at_ms fails the whole text. "folder" must be one path component, while the archived
  // "path" may contain "/". Reasons match case exactly, so "Deselected" fails, and at_ms is
  // unsigned, so -1 fails. A member repeated inside a record is an error, unlike the repeated id
  // further down. Null does not stand for the default of folders or selection_v16.
  const std::vector<Case> cases = {
      {"{\"folders\":{" + folder + "}}", true},
      {R"({"folders":{"1":{"folder":"Progetti"}}})", false},
      {R"({"folders":{"1":{"folder":"a/b","server_name":"a/b"}}})", false},
      {R"({"folders":{"1":{"folder":"x","server_name":"x","folder":"y"}}})", false},
      {R"({"folders":null})", false},
      {R"({"folders":[]})", false},
      {R"({"pending_archive":[{"id":"1","name":"n","folder":"f","reason":"revoked"}]})", true},
      {R"({"pending_archive":[{"id":"1","name":"n","folder":"..","reason":"revoked"}]})", false},
      {R"({"archived":[{"id":"1","name":"n","path":"S/A/f","reason":"deselected","at_ms":5}]})",
       true},
      {R"({"archived":[{"id":"1","name":"n","path":"p","reason":{"deselected":null},"at_ms":5}]})",
       true},
      {R"({"archived":[{"id":"1","name":"n","path":"p","reason":"Deselected","at_ms":5}]})", false},
      {R"({"archived":[{"id":"1","name":"n","path":"p","reason":"deselected"}]})", false},
      {R"({"archived":[{"id":"1","name":"n","path":"p","reason":"revoked","at_ms":-1}]})", false},
      {R"({"selection_v16":null})", false},
      {R"({"archive_name":null,"selection_v16":true})", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Layout::from_json(c.text).has_value(), c.usable) << c.text;
  }
  // A repeated id in the map keeps the later value.
  const auto twice = Layout::from_json(
      R"({"folders":{"1":{"folder":"a","server_name":"a"},"1":{"folder":"b","server_name":"B"}}})");
  ASSERT_THAT(twice, IsOk());
  EXPECT_EQ(twice->folders.at("1"), (SpaceFolder{"b", "B"}));
  // Both reason forms read alike.
  const auto by_text = Layout::from_json(
      R"({"archived":[{"id":"1","name":"n","path":"p","reason":"deselected","at_ms":5}]})");
  const auto by_object = Layout::from_json(
      R"({"archived":[{"id":"1","name":"n","path":"p","reason":{"deselected":null},"at_ms":5}]})");
  ASSERT_TRUE(by_text.has_value() && by_object.has_value());
  // The object form is not remembered as such: both texts give equal layouts.
  EXPECT_EQ(*by_text, *by_object);
  EXPECT_EQ(by_text->archived.at(0).reason, ArchiveReason::Deselected);
}

TEST(WorkspaceLayout, SavesEveryMemberInItsOrder) {
  ScratchDir dir;
  Layout layout;
  layout.folder_name = "Spazi di lavoro";
  // Given out of order on purpose: "B" (0x42) sorts before "a" (0x61) in byte order, so the file
  // lists B, a, b.
  layout.selected = {"b", "a", "B"};
  // Ids are compared as text, not as numbers, so "10" comes before "9" in the file.
  layout.folders["10"] = {"Dieci", "Dieci"};
  layout.folders["9"] = {"Nove", "Nove"};
  layout.pending_archive.push_back({"7", "Sette", "Sette", ArchiveReason::Deselected});
  layout.archived.push_back({"3", "Tre", "S/N/Tre (2026-12-15)", ArchiveReason::Revoked, 42});
  ASSERT_THAT(Layout::save(layout, dir.path()), IsOk());
  // The whole text is compared, so member order, indentation, the null for an unset name, the
  // empty lists and the missing final line feed are all fixed here.
  EXPECT_EQ(
      dir.read("spazi.json"),
      "{\n"
      "  \"folder_name\": \"Spazi di lavoro\",\n"
      "  \"archive_name\": null,\n"
      "  \"excluded\": [],\n"
      "  \"selected\": [\n    \"B\",\n    \"a\",\n    \"b\"\n  ],\n"
      "  \"selection_v16\": false,\n"
      "  \"evicting\": [],\n"
      "  \"folders\": {\n"
      "    \"10\": {\n      \"folder\": \"Dieci\",\n      \"server_name\": \"Dieci\"\n    },\n"
      "    \"9\": {\n      \"folder\": \"Nove\",\n      \"server_name\": \"Nove\"\n    }\n"
      "  },\n"
      "  \"pending_archive\": [\n    {\n      \"id\": \"7\",\n      \"name\": \"Sette\",\n"
      "      \"folder\": \"Sette\",\n      \"reason\": \"deselected\"\n    }\n  ],\n"
      "  \"archived\": [\n    {\n      \"id\": \"3\",\n      \"name\": \"Tre\",\n"
      "      \"path\": \"S/N/Tre (2026-12-15)\",\n      \"reason\": \"revoked\",\n"
      "      \"at_ms\": 42\n    }\n  ]\n"
      "}");
  // Reading the saved file back gives an equal layout, so nothing is lost between the hand-written
  // output and the declared input.
  EXPECT_EQ(Layout::load(dir.path()), layout);
}

TEST(WorkspaceLayout, UnknownMembersGoAndLongArchiveListsStayWhole) {
  ScratchDir dir;
  std::string archived;
  // The comma goes before every entry but the first, which keeps the array valid JSON.
  for (int i = 0; i < 25; ++i) {
    if (i > 0) archived += ",";
    archived += R"({"id":")" + std::to_string(i) +
                R"(","name":"n","path":"p","reason":"revoked","at_ms":1})";
  }
  // old_member is not declared: reading skips it, and the next save drops it, since only known
  // members are written.
  dir.write("spazi.json", R"({"old_member":true,"archived":[)" + archived + "]}");
  const Layout layout = Layout::load(dir.path());
  EXPECT_EQ(layout.archived.size(), 25u);
  ASSERT_THAT(Layout::save(layout, dir.path()), IsOk());
  // The fallback contains the searched text, so a file that could not be read fails the check
  // instead of passing it.
  EXPECT_EQ(dir.read("spazi.json").value_or("old_member").find("old_member"), std::string::npos);
  EXPECT_EQ(Layout::load(dir.path()).archived.size(), 25u);
}

TEST(WorkspaceLayout, ChoicesAndTheOneTimeMigration) {
  Layout layout;
  layout.excluded = {"5"};
  // "5" starts out excluded; selecting it must also take it out of that set.
  layout.set_selected("5", true);
  EXPECT_EQ(layout.selected, IdSet{"5"});
  EXPECT_TRUE(layout.excluded.empty());
  // "6" is in neither set until the next call, and excluding it counts as a decision just as
  // selecting does.
  EXPECT_TRUE(layout.is_undecided("6"));
  layout.set_selected("6", false);
  EXPECT_EQ(layout.excluded, IdSet{"6"});
  EXPECT_FALSE(layout.is_undecided("6"));

  Layout migrating;
  migrating.folders = {{"1", {"a", "a"}}, {"2", {"b", "b"}}, {"3", {"c", "c"}}};
  migrating.excluded = {"2"};
  // "9" has no folder here. The migration only adds to the selection, so it must still be there
  // afterwards.
  migrating.selected = {"9"};
  EXPECT_THAT(migrating.collect_ids(), ElementsAre("1", "3"));
  EXPECT_TRUE(migrating.migrate_selection_v16());
  // Folders 1, 2 and 3 without the excluded 2 give 1 and 3, which join the 9 already selected.
  EXPECT_EQ(migrating.selected, (IdSet{"1", "3", "9"}));
  EXPECT_TRUE(migrating.selection_v16);
  const Layout after = migrating;
  // The flag set by the first run stops the second; comparing with the copy shows that no member
  // changed.
  EXPECT_FALSE(migrating.migrate_selection_v16());
  EXPECT_EQ(migrating, after);
  EXPECT_TRUE(Layout{}.collect_ids().empty());
}

TEST(WorkspaceLayout, WorkspaceMarkerIsTrimmedText) {
  ScratchDir dir;
  dir.write("w/.~sync-workspace", "42\n");
  dir.write("b/.~sync-workspace", "  \n");
  // The final line feed is trimmed away, and a marker holding only white space counts as no id
  // rather than an empty one.
  EXPECT_EQ(workspaces::read_workspace_marker(dir / "w"), "42");
  EXPECT_EQ(workspaces::read_workspace_marker(dir / "b"), std::nullopt);
}

}  // namespace state_layout_test
}  // namespace
}  // namespace service::state
