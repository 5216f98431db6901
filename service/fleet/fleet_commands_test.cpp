// The front end's commands applied to a fleet of real engines over the fake server: what each
// leaves in the engines, the shared state, the log and the loop's fields.
#include "service/fleet/fleet_commands.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/check.h"
#include "service/fleet/member_status.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/members.h"
#include "testing/expected_matchers.h"
#include "testing/harness/fleet_steps.h"

namespace service::fleet {
namespace {
namespace fleet_fleet_commands_test {

namespace fs = std::filesystem;
using test_support::FleetWorld;
using ::testing::Contains;
using testing_support::IsOk;

using Rig = test_support::FleetSteps;

// Runs the command alone, with no cycle after it, so the checks that follow see what the command
// itself left behind.
void apply(Rig& rig, Command command) { apply_command(rig.fleet, rig.loop, rig.inputs, command); }

// An engine paused for another reason gives false, so the tests cannot mistake such a pause for
// the user's.
bool user_paused(const engine::Engine& engine) {
  const auto* paused = engine.state().get_if<engine::SyncState::Paused>();
  return paused != nullptr && paused->reason == engine::PauseReason::User;
}

TEST(FleetCommands, PauseAndResumeLogOnlyWhenTheSwitchTurns) {
  struct Step {
    Command command;
    bool paused_after;
    std::size_t pause_lines;
    std::size_t resume_lines;
  };
  // The steps run in order on one rig, so the line counts are running totals. The fourth step, for
  // example, still expects the one pause line of the second beside its own resume line.
  const std::vector<Step> steps = {
      {Command::Resume{}, false, 0, 0},  // resume while not paused: no line
      {Command::Pause{}, true, 1, 0},
      {Command::Pause{}, true, 1, 0},  // a repeated pause: no second line
      {Command::Resume{}, false, 1, 1},
      {Command::Resume{}, false, 1, 1},
  };
  Rig rig;
  // With a workspace open, the checks also show that the switch reaches an engine other than the
  // personal one.
  rig.w.open_workspace(rig.fleet, "7", "Alfa");
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const Step& step = steps[k];
    apply(rig, step.command);
    // The switch is kept in the loop, in the fleet's flags and in each engine, and the four must
    // agree after every step, the repeated commands included.
    EXPECT_EQ(rig.loop.user_paused, step.paused_after) << k;
    EXPECT_EQ(rig.fleet.flags.user_paused, step.paused_after) << k;
    EXPECT_EQ(user_paused(rig.fleet.members.personal), step.paused_after) << k;
    EXPECT_EQ(user_paused(rig.fleet.members.workspace_members.at("7").engine), step.paused_after)
        << k;
    EXPECT_EQ(rig.lines_with("INFO sincronizzazione messa in pausa dall'utente"), step.pause_lines)
        << k;
    EXPECT_EQ(rig.lines_with("INFO sincronizzazione ripresa dall'utente"), step.resume_lines) << k;
  }
}

TEST(FleetCommands, RetriesAndTheUploadGuardAnswerLogTheirLineAndResetTheFailures) {
  struct Row {
    Command command;
    std::string line;
    bool resets_failures;
  };
  const std::vector<Row> rows = {
      {Command::RetryUploads{}, "INFO «Riprova ora» dei caricamenti in pausa", true},
      {Command::RetryFailedItems{}, "INFO «Riprova» dei file con errori dell'archivio", true},
      {Command::ResolveUploadGuard{true},
       "INFO pausa dei caricamenti per modifiche di massa: l'utente continua", false},
      {Command::ResolveUploadGuard{false},
       "INFO pausa dei caricamenti per modifiche di massa: resta", false},
  };
  // A new rig for each row keeps the log counts apart and starts each command from the same 4
  // failures. The two retries bring them to 0; an answer to the upload guard leaves them alone.
  for (const Row& row : rows) {
    Rig rig;
    rig.w.open_workspace(rig.fleet, "7", "Alfa");
    rig.loop.failures = 4;
    apply(rig, row.command);
    EXPECT_EQ(rig.lines_with(row.line), 1u) << row.line;
    EXPECT_EQ(rig.loop.failures, row.resets_failures ? 0u : 4u) << row.line;
    EXPECT_FALSE(rig.loop.user_paused);
  }
}

TEST(FleetCommands, MassChangeIdsRouteByTheirPrefix) {
  using M = MassChangeRoute::Member;
  struct Row {
    std::string id;
    MassChangeRoute route;
  };
  // The rows cover the edges of the split: an empty change id after "plesk|", an empty member id
  // in "sh:|m1", a second bar that stays in the change id, and prefixes without their colon or
  // bar, which leave the whole id to the personal archive.
  const std::vector<Row> rows = {
      {"m1", {M::Personal, "", "m1"}},
      {"plesk|m1", {M::Plesk, "", "m1"}},
      {"plesk|", {M::Plesk, "", ""}},
      {"plesk", {M::Personal, "", "plesk"}},
      {"plesk:m1", {M::Personal, "", "plesk:m1"}},
      {"sh:42|m1", {M::Share, "42", "m1"}},
      {"sh:42|m1|m2", {M::Share, "42", "m1|m2"}},
      {"sh:|m1", {M::Share, "", "m1"}},
      {"sh:42", {M::Personal, "", "sh:42"}},  // no "|": the personal archive's whole id
      {"ws:7|m1", {M::Workspace, "7", "m1"}},
      {"ws:7", {M::Personal, "", "ws:7"}},
      {"ws7|m1", {M::Personal, "", "ws7|m1"}},
      {"", {M::Personal, "", ""}},
  };
  for (const Row& row : rows) EXPECT_EQ(route_mass_change(row.id), row.route) << row.id;
}

// Local deletions of `count` synchronised files, over the threshold of five: a pending mass
// change in `engine`, whose id is given.
std::string pending_deletion(FleetWorld& w, engine::Engine& engine, const http::Space& space,
                             const std::string& root_id, const fs::path& folder, int count) {
  // The files have to come down through the engine before they are deleted on disk. Only then does
  // the engine see their absence as local deletions and not as files it has yet to fetch.
  for (int i = 0; i < count; ++i) {
    CHECK(w.model()
              .put_file(space, protocol::NodeId(root_id), "f" + std::to_string(i) + ".txt",
                        test_support::Content::text("x" + std::to_string(i)))
              .has_value(),
          "the file is put");
  }
  CHECK(engine.run_passes(10).has_value(), "the files come down");
  for (int i = 0; i < count; ++i) fs::remove(folder / ("f" + std::to_string(i) + ".txt"));
  CHECK(engine.run_passes(10).has_value(), "the deletions are judged");
  // The id returned is the engine's own, without a member prefix; the caller adds "ws:7|" or
  // another prefix to route it.
  auto pending = engine.pending_mass_changes();
  CHECK(pending.has_value() && pending->size() == 1, "one mass change waits");
  return pending->front().id;
}

// Asks the engine itself rather than the shared state, so a test can tell a dropped row from a
// decision that arrived.
std::size_t pending_in(engine::Engine& engine) {
  auto pending = engine.pending_mass_changes();
  CHECK(pending.has_value(), "the pending mass changes read");
  return pending->size();
}

MassChangeView deletion_row(std::string id, std::vector<std::string> paths) {
  MassChangeView row;
  row.id = std::move(id);
  row.paths = std::move(paths);
  return row;
}

TEST(FleetCommands, AMassChangeDecisionDropsItsRowsAndReachesTheMemberItsIdNames) {
  Rig rig;
  rig.w.open_workspace(rig.fleet, "7", "Alfa");
  // The threshold has to reach the engines before the files are deleted. The 8 deletions made in
  // each folder then exceed 5 and wait for an answer instead of going through.
  rig.fleet.protection.delete_threshold = 5;
  apply_protection(rig.fleet);
  engine::Engine& workspace = rig.fleet.members.workspace_members.at("7").engine;
  // One change waits in each of the two engines, so a decision sent to the wrong member shows up
  // as a wrong count in one of them.
  const std::string personal_id =
      pending_deletion(rig.w, rig.fleet.members.personal, http::Space::personal(),
                       rig.w.model().personal_root_id(), rig.w.root(), 8);
  const std::string workspace_id = pending_deletion(rig.w, workspace, http::Space::workspace("7"),
                                                    "r7", rig.w.root() / "Spazi" / "Alfa", 8);

  struct Row {
    std::string id;
    std::size_t personal_left;
    std::size_t workspace_left;
  };
  // In this order: the rows that reach no pending change first, then the two that do.
  const std::vector<Row> rows = {
      {"ws:8|" + workspace_id, 1, 1},   // no such workspace member
      {"sh:7|" + workspace_id, 1, 1},   // no such share member
      {"plesk|" + workspace_id, 1, 1},  // no Plesk member
      {"ws:7" + workspace_id, 1, 1},    // no "|": the personal member, which knows no such id
      {"ws:7|" + personal_id, 1, 1},    // the workspace does not know the personal id
      {"ws:7|" + workspace_id, 1, 0},  {personal_id, 0, 0},
  };
  // Both engines live through all the rows, so the counts carry over: each change stays pending
  // until the row that names it correctly.
  for (const Row& row : rows) {
    // The shared rows are filled again for each id, with a second row that must survive. After the
    // decision only "other" and its single path may be left in the counts, even when the id
    // reached no engine.
    rig.fleet.shared->with([&](SharedState& s) {
      s.mass_changes = {deletion_row(row.id, {"a.txt", "b/"}), deletion_row("other", {"c.txt"})};
      s.recount_pending();
    });
    // The answer is a refusal, and a refused change leaves the engine's pending list just as an
    // answered one should.
    apply(rig, Command::ResolveMassChange{row.id, false});
    const SharedState shared = rig.w.shared_state();
    ASSERT_EQ(shared.mass_changes.size(), 1u) << row.id;
    EXPECT_EQ(shared.mass_changes[0].id, "other") << row.id;
    EXPECT_EQ(shared.pending_mass_changes, 1u) << row.id;
    EXPECT_EQ(shared.pending_deletes, 1u) << row.id;
    EXPECT_EQ(pending_in(rig.fleet.members.personal), row.personal_left) << row.id;
    EXPECT_EQ(pending_in(workspace), row.workspace_left) << row.id;
  }
  EXPECT_EQ(rig.lines_with("modifiche di massa"), 0u) << "the decision has no line of its own";
}

TEST(FleetCommands, SetSelectionCountsDistinctPathsAndChangesOnlyWorkspaceChoicesThatDiffer) {
  struct Row {
    std::map<std::string, bool> workspaces;
    std::vector<std::string> changed;  // the workspaces whose choice was applied
  };
  // Against a layout with 7 selected and 8 deselected, the first row changes nothing and the
  // second turns only 7. Workspace 9 is known from the server's list alone, and 99 from nowhere.
  const std::vector<Row> rows = {
      {{{"7", true}, {"8", false}}, {}},  // both as the layout has them
      {{{"7", false}, {"8", false}}, {"7"}},
      {{{"9", true}}, {"9"}},  // listed by the server, undecided
      {{{"99", true}}, {}},    // unknown to the server and the layout
  };
  for (const Row& row : rows) {
    Rig rig;
    rig.w.open_workspace(rig.fleet, "7", "Alfa");
    rig.fleet.roots.layout.set_selected("7", true);
    rig.fleet.roots.layout.set_selected("8", false);
    protocol::WorkspaceInfo listed;
    listed.id = "9";
    listed.name = "WS 9";
    rig.fleet.server.server_workspaces = std::vector<protocol::WorkspaceInfo>{listed};
    // The five ids hold two repeats, so both the log line and the engine's stored set must come to
    // three.
    apply(rig, Command::SetSelection{{"n2", "n1", "n2", "n1", "n3"}, row.workspaces});

    EXPECT_EQ(rig.lines_with("INFO sincronizzazione selettiva: 3 cartelle solo online"), 1u);
    ASSERT_TRUE(rig.fleet.members.personal.selective().has_value());
    EXPECT_EQ(*rig.fleet.members.personal.selective(), (std::set<std::string>{"n1", "n2", "n3"}));
    std::vector<std::string> changed;
    // Applying a choice writes a line that begins with the workspace's id, so a missing line shows
    // that the choice was skipped and not merely applied again with the same result.
    for (const char* id : {"7", "8", "9", "99"}) {
      if (rig.lines_with(std::string("INFO spazio ") + id + ": da ") > 0) changed.push_back(id);
    }
    EXPECT_EQ(changed, row.changed);
    // An unknown id must be absent from both sets, since an entry in either would be remembered as
    // a decision.
    EXPECT_FALSE(rig.fleet.roots.layout.selected.contains("99"));
    EXPECT_FALSE(rig.fleet.roots.layout.excluded.contains("99"));
    EXPECT_EQ(rig.lines_with("prima scelta"), 0u) << "no first choice was pending";
  }
}

TEST(FleetCommands, SetSelectionEndsAPendingFirstChoice) {
  Rig rig;
  ASSERT_TRUE(rig.fleet.first_choice_marker.has_value());
  const fs::path marker = *rig.fleet.first_choice_marker;
  // The marker's content does not matter to the command, which only removes the file.
  rig.w.write_file(marker, "{}");
  // The pending choice is held in the fleet's flags, the personal engine, the shared state and the
  // marker file. All four are set here so that the checks can show each one cleared.
  rig.fleet.flags.first_choice = true;
  rig.fleet.members.personal.set_first_choice_hold(true);
  rig.fleet.shared->with([](SharedState& s) { s.first_choice = true; });
  // Settles the members' state before the command, so the extra event counted later comes from
  // ending the choice and not from a state still to be reported.
  service::fleet::update_member_status(*rig.fleet.shared, rig.fleet.events);
  const engine::SyncState members = rig.w.shared_state().state;
  // Collects the states told for the fleet as a whole: events with a perimeter and engine events
  // other than a state change are passed over.
  const auto fleet_states = [&] {
    std::vector<engine::SyncState> states;
    for (const service::ServiceEvent& event : rig.w.events()) {
      const auto* engine_event = std::get_if<engine::EngineEvent>(&event.payload);
      if (event.perimeter || engine_event == nullptr) continue;
      if (const auto* changed = engine_event->get_if<engine::EngineEvent::StateChanged>()) {
        states.push_back(changed->state);
      }
    }
    return states;
  };
  const std::vector<engine::SyncState> before = fleet_states();

  apply(rig, Command::SetSelection{{}, {}});
  // The members' state stays as it was, and is told again: the application shows it again
  // in place of the call to choose.
  std::vector<engine::SyncState> told = fleet_states();
  // Exactly one more event is expected, carrying the same state as before. An announcement made
  // only when the state changes would send none.
  ASSERT_EQ(told.size(), before.size() + 1);
  EXPECT_EQ(told.back(), members);
  EXPECT_EQ(rig.w.shared_state().state, members);
  EXPECT_FALSE(rig.fleet.flags.first_choice);
  EXPECT_FALSE(rig.fleet.members.personal.first_choice_hold());
  EXPECT_FALSE(fs::exists(marker));
  const SharedState shared = rig.w.shared_state();
  EXPECT_FALSE(shared.first_choice);
  EXPECT_FALSE(shared.selection->first_choice) << "the selection shown follows";
  EXPECT_EQ(rig.lines_with("INFO prima scelta delle cartelle fatta: la sincronizzazione parte"),
            1u);
  EXPECT_EQ(rig.lines_with("INFO sincronizzazione selettiva: 0 cartelle solo online"), 1u);

  // Once ended, a later choice says nothing of it, and a marker already gone is no failure.
  apply(rig, Command::SetSelection{{}, {}});
  EXPECT_EQ(rig.lines_with("prima scelta"), 1u);
}

TEST(FleetCommands, ChoicesForWorkspacesAndSharesNobodyKnowsDoNothing) {
  Rig rig;
  // Copies of both layouts are taken first, so the comparison covers every field and not just the
  // two ids used below.
  const state::Layout before = rig.fleet.roots.layout;
  const state::SharesLayout shares_before = rig.fleet.roots.shares_layout;
  // The unknown share ids are tried with both answers, because a "no" could leave a stray entry
  // just as a "yes" could.
  apply(rig, Command::SetWorkspaceSelected{"404", true});
  apply(rig, Command::SetShareSelected{"404", true});
  apply(rig, Command::SetShareSelected{"405", false});
  EXPECT_EQ(rig.fleet.roots.layout, before);
  EXPECT_EQ(rig.fleet.roots.shares_layout, shares_before);
  EXPECT_EQ(rig.lines_with("404"), 0u);
  EXPECT_EQ(rig.lines_with("405"), 0u);

  // A workspace the server lists is chosen through the workspace step.
  protocol::WorkspaceInfo listed;
  listed.id = "9";
  listed.name = "WS 9";
  // The server's list is the only thing added, so it alone turns an id that would have been
  // ignored into a workspace that can be chosen.
  rig.fleet.server.server_workspaces = std::vector<protocol::WorkspaceInfo>{listed};
  apply(rig, Command::SetWorkspaceSelected{"9", true});
  EXPECT_TRUE(rig.fleet.roots.layout.selected.contains("9"));
  EXPECT_EQ(rig.lines_with("INFO spazio 9: da sincronizzare"), 1u);
}

TEST(FleetCommands, SetProtectionLogsTheValuesAsSentAndEveryMemberAppliesThemClamped) {
  struct Row {
    ProtectionSettings protection;
    std::string line;
    std::uint64_t applied_threshold;
  };
  // The log repeats 3 and 900 as they were sent, while the engines apply 5 and 500, the two ends
  // of the range they accept. The fleet keeps the settings unclamped.
  const std::vector<Row> rows = {
      {{3, false, {"*.tmp", "~*"}},
       "INFO protezioni: conferma oltre 3 file (non chiesta), 2 regole di esclusione",
       5},
      {{900, true, {}},
       "INFO protezioni: conferma oltre 900 file (attiva), 0 regole di esclusione",
       500},
  };
  for (const Row& row : rows) {
    Rig rig;
    rig.w.open_workspace(rig.fleet, "7", "Alfa");
    apply(rig, Command::SetProtection{row.protection});
    EXPECT_THAT(rig.w.lines(), Contains(row.line));
    EXPECT_EQ(rig.fleet.protection, row.protection);
    // The personal engine and a workspace engine are both checked, since the settings are stored
    // once in the fleet and have to be handed to each member.
    for (const engine::Engine* engine :
         {&rig.fleet.members.personal, &rig.fleet.members.workspace_members.at("7").engine}) {
      ASSERT_TRUE(engine->config().protection.has_value()) << row.line;
      EXPECT_EQ(engine->config().protection->threshold, row.applied_threshold) << row.line;
      // The account kind is not known yet: deletions over the threshold are always confirmed.
      EXPECT_TRUE(engine->config().protection->confirm) << row.line;
    }
  }
}

TEST(FleetCommands, TheLegalPageOpensTheFastWindowAndBringsAPendingRecheckForward) {
  struct Row {
    bool legal_pending;
    std::optional<std::uint64_t> recheck_in;  // from now
    std::optional<std::uint64_t> recheck_in_after;
    std::size_t lines;
  };
  // With the standard timings a recheck due in 900'000 ms is brought forward to 60'000, and one
  // due in 10'000 keeps its time. The first row has no recheck, and the command must not plan one.
  const std::vector<Row> rows = {
      {false, std::nullopt, std::nullopt, 0},  // nothing waits: only the window opens
      {true, 900'000, 60'000, 1},
      {true, 10'000, 10'000, 1},  // already sooner than the fast interval
  };
  for (const Row& row : rows) {
    Rig rig;
    rig.w.clock().advance(5'000);
    // Read after the clock has been moved and before the command runs, so the expected times are
    // exact sums from the moment the command sees.
    const std::uint64_t now = rig.w.clock().now_ms();
    rig.loop.legal_pending = row.legal_pending;
    if (row.recheck_in) rig.loop.legal_recheck_at = now + *row.recheck_in;
    apply(rig, Command::LegalPageOpened{});
    // The window of 1'800'000 ms opens in every row, also when no acceptance is pending.
    EXPECT_EQ(rig.loop.legal_fast_until, now + 1'800'000);
    std::optional<std::uint64_t> expected;
    if (row.recheck_in_after) expected = now + *row.recheck_in_after;
    EXPECT_EQ(rig.loop.legal_recheck_at, expected);
    // The line gives the timings in other units: 60'000 ms as 60 s and 1'800'000 ms as 30 min. It
    // is written only while an acceptance is pending, so the first row expects none.
    EXPECT_EQ(
        rig.lines_with("INFO pagina di accettazione aperta: ricontrollo ogni 60 s per 30 min"),
        row.lines);
  }
}

}  // namespace fleet_fleet_commands_test
}  // namespace
}  // namespace service::fleet
