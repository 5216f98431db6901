// The selection snapshot and the workspace selection changes, on a started fleet whose personal
// engine has listed the fake server's tree.
#include "service/fleet/selection.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/fleet/fleet_context.h"
#include "testing/expected_matchers.h"
#include "testing/harness/fleet_world.h"

namespace service::fleet {
namespace {
namespace fleet_selection_test {

namespace fs = std::filesystem;
using test_support::FleetWorld;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::IsOk;

const http::Space kPersonal = http::Space::personal();

// Size and file count stay optional so that a row can be checked with an unknown figure, which
// must reach the view as nullopt and not as zero.
protocol::WorkspaceInfo listed(const std::string& id, const std::string& name,
                               std::optional<std::uint64_t> size,
                               std::optional<std::uint64_t> files) {
  protocol::WorkspaceInfo info;
  info.id = id;
  info.name = name;
  info.size_bytes = size;
  info.file_count = files;
  return info;
}

// Returns a copy, so a later publish does not change what a test already holds. The shared pointer
// is dereferenced unchecked: a selection must have been published first.
SelectionView snapshot(FleetWorld& w) { return *w.shared_state().selection; }

TEST(PublishSelection, NothingKnownYetGivesAnEmptySnapshot) {
  FleetWorld w;
  FleetContext fleet = w.start_or_abort();
  // A failed reading of the free space must leave free_disk at its default and must not stop the
  // publish.
  fleet.environment.free_space = [](const std::string& path) -> platform::FsResult<std::uint64_t> {
    return std::unexpected(platform::os_error(EIO, path));
  };
  publish_selection(fleet);
  // Comparing with a default-built view covers every field at once: no pass has run here, so there
  // is neither a tree nor a cursor to show.
  EXPECT_EQ(snapshot(w), SelectionView{});
}

TEST(PublishSelection, TheTreeTheWorkspacesAndTheFreeSpace) {
  FleetWorld w;
  auto folder = w.model().put_folder(kPersonal, protocol::NodeId("0"), "Progetti");
  ASSERT_THAT(folder, IsOk());
  ASSERT_THAT(w.model().put_file(kPersonal, protocol::NodeId(folder->id), "a.txt",
                                 test_support::Content::text("abc")),
              IsOk());
  ASSERT_THAT(w.model().put_file(kPersonal, protocol::NodeId("0"), "b.txt",
                                 test_support::Content::text("hello")),
              IsOk());
  FleetContext fleet = w.start_or_abort();
  // The passes give the personal engine its folder tree and cursor; without them the snapshot
  // would have no folders and would not be ready.
  ASSERT_THAT(fleet.members.personal.run_passes(5), IsOk());
  std::vector<std::string> asked;
  fleet.environment.free_space = [&](const std::string& path) -> platform::FsResult<std::uint64_t> {
    asked.push_back(path);
    return 4096;
  };
  fleet.flags.first_choice = true;
  fleet.flags.workspaces_active = true;
  // Listed with "2" before "1" on purpose: the expected rows keep this order, so sorting by id
  // would fail the test.
  fleet.server.server_workspaces = {listed("2", "Due", 70, 7), listed("1", "Uno", std::nullopt, 1)};
  fleet.roots.layout.set_selected("1", true);
  fleet.roots.layout.set_selected("2", false);
  // The mark is set by hand with no member open, since the row's evicting flag is read from the
  // layout alone.
  fleet.roots.layout.evicting.insert("2");

  publish_selection(fleet);
  SelectionView expected;
  expected.first_choice = true;
  expected.ready = true;
  // The folder holds only a.txt, "abc": 3 bytes, 1 file, and 3 bytes local because the passes
  // downloaded it. Its parent is nullopt as it sits directly under the root.
  expected.folders = {TreeNodeView{folder->id.text(), std::nullopt, "Progetti", 3, 1, 3, false}};
  expected.root_files_size = 5;
  expected.root_files = 1;
  // The totals add the folder and the root files: 3 + 5 = 8 bytes in 1 + 1 = 2 files, all of them
  // local.
  expected.total_size = 8;
  expected.total_files = 2;
  expected.total_local = 8;
  expected.workspaces_available = true;
  expected.spaces = {SpaceRowView{"2", "Due", false, 70, 7, true},
                     SpaceRowView{"1", "Uno", true, std::nullopt, 1, false}};
  expected.free_disk = 4096;
  EXPECT_EQ(snapshot(w), expected);
  // The free space is asked for once per publish, and for the synced root.
  EXPECT_THAT(asked, ElementsAre(fleet.roots.synced_root));
}

// A fleet with the workspaces folder, the listed workspace "1" and, when `open`, its member.
struct SelectionWorld {
  // Declared before the fleet, which is initialised from it and must also be destroyed before it.
  FleetWorld w;
  FleetContext fleet;

  explicit SelectionWorld(bool open) : fleet(w.start_or_abort()) {
    fleet.flags.workspaces_active = true;
    fleet.roots.layout.folder_name = "Spazi";
    if (open) {
      // The member is opened as "Uno" while the server list below says "WS 1", so the rows show
      // that their name comes from the list and not from the folder.
      w.open_workspace(fleet, "1", "Uno");
    } else {
      w.model().add_workspace({.id = "1", .name = "WS 1", .root_id = "r1"});
    }
    fleet.server.server_workspaces = {listed("1", "WS 1", std::nullopt, std::nullopt)};
    fleet.roots.layout.set_selected("1", true);
  }
  // ASSERT cannot be used in a function that returns a value, so a wrong count is recorded as a
  // failure and an empty list yields a default row instead of an access out of range.
  SpaceRowView row() {
    const SelectionView view = snapshot(w);
    EXPECT_EQ(view.spaces.size(), 1u);
    return view.spaces.empty() ? SpaceRowView{} : view.spaces[0];
  }
};

TEST(ApplyWorkspaceSelection, AnOpenMemberDeselectedIsEvictedUntilSelectedAgain) {
  SelectionWorld s(true);
  apply_workspace_selection(s.fleet, "1", false);
  EXPECT_TRUE(s.fleet.roots.layout.excluded.contains("1"));
  EXPECT_TRUE(s.fleet.roots.layout.evicting.contains("1"));
  EXPECT_TRUE(s.fleet.members.workspace_members.contains("1"));
  // Deselecting an open member only marks it: its folder stays in place, as no eviction runs in
  // this test.
  EXPECT_TRUE(fs::exists(s.w.root() / "Spazi/Uno"));
  EXPECT_EQ(s.row(), (SpaceRowView{"1", "WS 1", false, std::nullopt, std::nullopt, true}));
  EXPECT_FALSE(s.w.shared_state().workspaces.spaces.at(0).selected);
  EXPECT_THAT(s.w.lines(), Contains("INFO spazio 1: da non sincronizzare più"));
  // Equality with the file on disk proves the second save: after the first one alone, the saved
  // layout would still lack "1" among the evicting.
  EXPECT_EQ(state::Layout::load(s.w.state().string()), s.fleet.roots.layout);

  apply_workspace_selection(s.fleet, "1", true);
  EXPECT_TRUE(s.fleet.roots.layout.selected.contains("1"));
  EXPECT_THAT(s.fleet.roots.layout.evicting, IsEmpty());
  EXPECT_TRUE(s.fleet.members.workspace_members.contains("1"));
  EXPECT_EQ(s.row(), (SpaceRowView{"1", "WS 1", true, std::nullopt, std::nullopt, false}));
  EXPECT_THAT(s.w.lines(), Contains("INFO spazio 1: da sincronizzare"));
  EXPECT_EQ(state::Layout::load(s.w.state().string()), s.fleet.roots.layout);
}

TEST(ApplyWorkspaceSelection, AFolderWithoutAMemberIsRetiredAtOnce) {
  SelectionWorld s(false);
  s.w.make_folder("Spazi/Uno");
  // A layout entry and a directory but no open member: the case that retires the workspace at once
  // instead of marking it for eviction.
  s.fleet.roots.layout.folders["1"] = {"Uno", "WS 1"};
  apply_workspace_selection(s.fleet, "1", false);
  EXPECT_FALSE(s.fleet.roots.layout.folders.contains("1"));
  EXPECT_THAT(s.fleet.roots.layout.evicting, IsEmpty());
  ASSERT_EQ(s.fleet.roots.layout.archived.size(), 1u);
  EXPECT_EQ(s.fleet.roots.layout.archived[0].reason, state::ArchiveReason::Deselected);
  EXPECT_FALSE(fs::exists(s.w.root() / "Spazi/Uno"));
  EXPECT_EQ(s.row().selected, false);
}

TEST(ApplyWorkspaceSelection, WithoutMemberOrFolderTheChoiceIsOnlyRecorded) {
  SelectionWorld s(false);
  // The constructor selected "1"; clearing the set leaves it neither selected nor excluded, so the
  // exclusion checked below can only come from the call.
  s.fleet.roots.layout.selected.clear();  // undecided
  apply_workspace_selection(s.fleet, "1", false);
  EXPECT_TRUE(s.fleet.roots.layout.excluded.contains("1"));
  EXPECT_THAT(s.fleet.roots.layout.evicting, IsEmpty());
  EXPECT_THAT(s.fleet.roots.layout.archived, IsEmpty());
  EXPECT_EQ(s.row(), (SpaceRowView{"1", "WS 1", false, std::nullopt, std::nullopt, false}));
  // With no member and no folder neither later branch runs, so this match rests on the save made
  // right after the choice was set.
  EXPECT_EQ(state::Layout::load(s.w.state().string()), s.fleet.roots.layout);
}

}  // namespace fleet_selection_test
}  // namespace
}  // namespace service::fleet
