// The sync cycles of the loop's turns on real engines over the fake server: which members the
// merged outcome has cycled next, and the online-only eviction of a deselected workspace over
// several turns, with what the user may still want kept. Each ctest case runs in its own
// process.
#include "service/fleet/sync_cycles.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/check.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/member_recipe.h"
#include "service/fleet/run_loop.h"
#include "service/state/layout.h"
#include "testing/expected_matchers.h"
#include "testing/harness/download_world.h"
#include "testing/harness/fleet_world.h"
#include "testing/scripted_inbox.h"

namespace service::fleet {
namespace {
namespace fleet_sync_cycles_test {

namespace fs = std::filesystem;
using protocol::ErrorCode;
using test_support::ApiCall;
using test_support::ApiOp;
using test_support::Fault;
using test_support::FleetWorld;
using test_support::ScriptedInbox;
using testing_support::IsOk;

const http::Space kWorkspace = http::Space::workspace("7");

std::size_t calls_of_space(FleetWorld& w, const http::Space& space, std::optional<ApiOp> op = {}) {
  std::size_t n = 0;
  for (const ApiCall& call : w.api().hooks().calls()) {
    n += call.space == space && (!op || call.op == *op) ? 1 : 0;
  }
  return n;
}

protocol::ClientError api_error(ErrorCode code) {
  protocol::ApiError error;
  error.code = code;
  return protocol::ClientError::api(std::move(error));
}

std::size_t count_lines(FleetWorld& w, std::string_view line) {
  std::size_t n = 0;
  for (const std::string& l : w.lines()) n += l == line ? 1 : 0;
  return n;
}

// A fleet with the workspace "7" open in "Spazi/Alfa", its server cursor known, so that it has
// work only when a turn is forced.
FleetContext fleet_with_workspace(FleetWorld& w) {
  state::Layout layout;
  layout.folder_name = "Spazi";
  layout.selected.insert("7");
  CHECK(state::Layout::save(layout, w.state().string()).has_value(), "the layout is saved");
  FleetContext fleet = w.start_or_abort();
  w.open_workspace(fleet, "7", "Alfa");
  return fleet;
}

void run(FleetContext fleet, ScriptedInbox& inbox) {
  std::shared_ptr<AccountClient> account = fleet.environment.account;
  run_loop_seeded(std::move(fleet), std::move(account), LogoSettings{},
                  FleetTimings::standard(nullptr), inbox, 99);
}

// Turn 1 is forced by a local change and meets the row's fault on the personal account check;
// turn 2 comes after the outcome's wait, with the fault gone.
TEST(SyncCycles, TheMergedOutcomeDecidesWhichMembersTheNextTurnCycles) {
  struct Row {
    std::string what;
    std::optional<protocol::ClientError> fault;
    bool workspace_in_turn_1;
    bool personal_in_turn_2;
    bool workspace_in_turn_2;
  };
  const std::vector<Row> rows = {
      {"done", std::nullopt, true, false, false},
      {"failed", protocol::ClientError::network("rete assente"), true, true, true},
      {"maintenance", api_error(ErrorCode::Maintenance), true, true, true},
      {"a legal stop", api_error(ErrorCode::LegalAcceptanceRequired), false, true, true},
      {"a blocking stop", api_error(ErrorCode::DeviceRevoked), false, false, false},
  };
  for (const Row& row : rows) {
    FleetWorld w;
    FleetContext fleet = fleet_with_workspace(w);
    ASSERT_THAT(fleet.members.workspace_members.at("7").engine.run_passes(50), IsOk());
    fleet.members.workspace_members.at("7").cursor = *w.model().latest_cursor(kWorkspace);
    bool faulty = false;
    w.api().hooks().set_call_hook([&](const ApiCall& call) -> std::optional<Fault> {
      if (!faulty || call.op != ApiOp::Account || call.space != http::Space::personal()) {
        return std::nullopt;
      }
      return Fault{ApiOp::Account, *row.fault};
    });
    ScriptedInbox inbox(w.clock());
    std::vector<std::size_t> workspace_calls;
    std::vector<std::size_t> personal_calls;
    inbox.on_wait([&](std::size_t wait, std::uint64_t) {
      workspace_calls.push_back(calls_of_space(w, kWorkspace));
      personal_calls.push_back(calls_of_space(w, http::Space::personal(), ApiOp::Account));
      if (wait == 1) faulty = row.fault.has_value();
      if (wait == 2) faulty = false;
    });
    inbox.deliver_at(15'000, FleetMessage(FleetMessage::LocalChange{}));
    inbox.close_at(2'000'000);
    run(std::move(fleet), inbox);

    ASSERT_GE(workspace_calls.size(), 4u) << row.what;
    EXPECT_GT(workspace_calls[1], workspace_calls[0]) << row.what << ": the first turn cycles all";
    EXPECT_EQ(workspace_calls[2] > workspace_calls[1], row.workspace_in_turn_1) << row.what;
    EXPECT_EQ(personal_calls[3] > personal_calls[2], row.personal_in_turn_2) << row.what;
    EXPECT_EQ(workspace_calls[3] > workspace_calls[2], row.workspace_in_turn_2) << row.what;
  }
}

// A certificate the client refuses reads as what it is, not as an archive out of reach, until an
// account check succeeds again.
TEST(SyncCycles, ARefusedCertificateIsShownForWhatItIsUntilTheArchiveAnswers) {
  FleetWorld w;
  FleetContext fleet = w.start_or_abort();
  bool refused = true;
  w.api().hooks().set_call_hook([&](const ApiCall& call) -> std::optional<Fault> {
    if (!refused || call.op != ApiOp::Account) return std::nullopt;
    return Fault{ApiOp::Account, protocol::ClientError::protocol("tls: certificate has expired")};
  });
  ScriptedInbox inbox(w.clock());
  std::vector<std::optional<ServiceErrorKind>> shown;
  std::vector<engine::SyncState> states;
  inbox.on_wait([&](std::size_t wait, std::uint64_t) {
    const SharedState s = w.shared_state();
    shown.push_back(s.connection_error ? std::optional(s.connection_error->kind) : std::nullopt);
    states.push_back(s.state);
    if (wait == 2) refused = false;
  });
  inbox.close_at(2'000'000);
  run(std::move(fleet), inbox);

  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown[0], std::nullopt) << "before the first cycle";
  EXPECT_EQ(shown[1], std::optional(ServiceErrorKind::Tls));
  EXPECT_EQ(states[1], engine::SyncState(engine::SyncState::Offline{}));
  EXPECT_EQ(shown.back(), std::nullopt);
  EXPECT_EQ(states.back(), engine::SyncState(engine::SyncState::Idle{}));
}

// A workspace the server withdrew is retired as revoked; its stop is its own and leaves the
// turn's outcome to the other members.
TEST(SyncCycles, AWorkspaceWhoseAccessWasRevokedIsRetired) {
  FleetWorld w;
  FleetContext fleet = fleet_with_workspace(w);
  w.model().remove_workspace("7");
  ScriptedInbox inbox(w.clock());
  inbox.close_at(15'000);
  run(std::move(fleet), inbox);

  ASSERT_EQ(inbox.waits().size(), 2u);
  EXPECT_GE(inbox.waits()[1], 20'000u) << "the turn ended done, not stopped";
  EXPECT_LE(inbox.waits()[1], 40'000u);
  const state::Layout layout = state::Layout::load(w.state().string());
  EXPECT_FALSE(layout.folders.contains("7"));
  EXPECT_TRUE(layout.pending_archive.empty()) << "moved into the archive folder at once";
  ASSERT_EQ(layout.archived.size(), 1u);
  EXPECT_EQ(layout.archived[0].id, "7");
  EXPECT_EQ(layout.archived[0].reason, state::ArchiveReason::Revoked);
  EXPECT_FALSE(w.shared_state().member_states.contains("ws:7"));
}

// A tree larger than one turn's eviction budget.
constexpr int kMoreThanOneTurn = 501;

struct EvictionRig {
  explicit EvictionRig(int files) : files(files) {}

  int files;
  test_support::ScratchDataHome data_home;
  FleetWorld w;
  fs::path folder = w.root() / "Spazi" / "Alfa";
  std::optional<std::size_t> files_after_first_turn;

  FleetContext start() {
    w.clock().set_auto_advance(true);  // the transfers' own waits pass at once
    FleetContext fleet = fleet_with_workspace(w);
    const protocol::NodeId root("r7");
    for (int i = 0; i < files; ++i) {
      CHECK(w.model()
                .put_file(kWorkspace, root, "f" + std::to_string(i) + ".txt",
                          test_support::Content::text("contenuto " + std::to_string(i)))
                .has_value(),
            "the workspace's file is put");
    }
    CHECK(fleet.members.workspace_members.at("7").engine.run_passes(50).has_value(),
          "the copies arrive");
    fleet.roots.layout.selected.erase("7");
    fleet.roots.layout.excluded.insert("7");
    fleet.roots.layout.evicting.insert("7");
    return fleet;
  }

  std::size_t files_left() const {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      n += entry.path().filename().string().starts_with("f") ? 1 : 0;
    }
    return n;
  }

  fs::path trash() const { return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash" / "files"; }
};

void write(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

TEST(WorkspaceEviction, AFolderClearedOverSeveralTurnsGoesAway) {
  EvictionRig rig(kMoreThanOneTurn);
  FleetContext fleet = rig.start();
  ASSERT_EQ(rig.files_left(), static_cast<std::size_t>(kMoreThanOneTurn));
  ScriptedInbox inbox(rig.w.clock());
  inbox.on_wait([&](std::size_t wait, std::uint64_t) {
    if (wait == 1) rig.files_after_first_turn = rig.files_left();
  });
  inbox.close_at(200'000);
  run(std::move(fleet), inbox);

  ASSERT_TRUE(rig.files_after_first_turn.has_value());
  EXPECT_GT(*rig.files_after_first_turn, 0u) << "one turn evicts at most its budget";
  EXPECT_LT(*rig.files_after_first_turn, static_cast<std::size_t>(kMoreThanOneTurn));
  EXPECT_FALSE(fs::exists(rig.folder));
  EXPECT_TRUE(fs::is_directory(rig.w.root() / "Spazi"));
  EXPECT_EQ(count_lines(rig.w, "INFO spazio 7: copie locali eliminate (solo online)"), 1u);
  const state::Layout layout = state::Layout::load(rig.w.state().string());
  EXPECT_FALSE(layout.folders.contains("7"));
  EXPECT_TRUE(layout.evicting.empty());
  EXPECT_TRUE(layout.pending_archive.empty());
  EXPECT_FALSE(fs::exists(member_db_path(rig.w.state().string(), kWorkspaceStores, "7")));
  EXPECT_FALSE(rig.w.shared_state().member_states.contains("ws:7"));
}

// A file the user wrote after the copies came, and the half of an interrupted move that the
// listing never shows: the first goes to the recycle bin, the second keeps the folder, which is
// retired with what it holds instead of deleted.
TEST(WorkspaceEviction, WhatTheUserMayStillWantIsNeverDeleted) {
  EvictionRig rig(3);
  FleetContext fleet = rig.start();
  write(rig.folder / "appunti.txt", "scritto durante lo sgombero");
  write(rig.folder / ".~sync-mv-bozza", "mezzo spostamento");
  ScriptedInbox inbox(rig.w.clock());
  inbox.close_at(200'000);
  run(std::move(fleet), inbox);

  EXPECT_FALSE(fs::exists(rig.folder)) << "retired with what it holds";
  EXPECT_TRUE(fs::exists(rig.trash() / "appunti.txt")) << "in the recycle bin, not deleted";
  EXPECT_EQ(count_lines(rig.w, "INFO spazio 7: copie locali eliminate (solo online)"), 0u);
  const state::Layout layout = state::Layout::load(rig.w.state().string());
  EXPECT_FALSE(layout.folders.contains("7"));
  EXPECT_TRUE(layout.evicting.empty());
  EXPECT_TRUE(layout.pending_archive.empty());
  ASSERT_EQ(layout.archived.size(), 1u);
  EXPECT_EQ(layout.archived[0].id, "7");
  EXPECT_EQ(layout.archived[0].reason, state::ArchiveReason::Deselected);
  // The archived folder sits beside the workspaces' own, below the synced root.
  const fs::path archived = rig.folder.parent_path().parent_path() / layout.archived[0].path;
  EXPECT_TRUE(fs::exists(archived / ".~sync-mv-bozza"));
  EXPECT_FALSE(fs::exists(archived / "appunti.txt"));
  for (const auto& entry : fs::directory_iterator(archived)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("f"))
        << entry.path() << ": an evicted copy was archived";
  }
}

}  // namespace fleet_sync_cycles_test
}  // namespace
}  // namespace service::fleet
