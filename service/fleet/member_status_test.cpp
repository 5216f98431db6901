/*
 * Checks the severity order, the choice of the fleet-wide state and the reporting of its changes,
 * and also the pending deletion totals kept by SharedState. The ranking, choice and counting tests
 * walk tables of cases and attach the failing case to the message. The reporting tests write into
 * the status map of a real ServiceShared, run the update and look at the events received and the
 * state stored.
 */
#include "service/fleet/member_status.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/text/render.h"

namespace service::fleet {
namespace {
namespace fleet_member_status_test {

using engine::PauseReason;
using engine::StopReason;
using engine::SyncState;
using ::testing::ElementsAre;

SyncState stopped(StopReason reason) { return SyncState::Stopped{std::move(reason)}; }

TEST(SeverityRankTest, RanksEveryState) {
  // Equal ranks are listed on purpose: a member retired by the server shares 0 with Idle, and a
  // missing keychain shares 4 with maintenance. The last four rows show that stops without a rule
  // of their own fall through to 9.
  const std::vector<std::pair<SyncState, int>> table{
      {SyncState::Idle{}, 0},
      {stopped(StopReason::WorkspaceAccessRevoked{}), 0},
      {stopped(StopReason::ShareRevoked{}), 0},
      {stopped(StopReason::PleskBackupDisabled{}), 0},
      {SyncState::Syncing{}, 1},
      {SyncState::Paused{PauseReason::User}, 2},
      {SyncState::Offline{}, 3},
      {SyncState::KeychainUnavailable{}, 4},
      {SyncState::Paused{PauseReason::Maintenance}, 4},
      {SyncState::Paused{PauseReason::QuotaFull}, 5},
      {SyncState::Paused{PauseReason::StorageFull}, 5},
      {SyncState::Paused{PauseReason::SpaceNotConfigured}, 5},
      {SyncState::Paused{PauseReason::MassChangePending}, 6},
      {stopped(StopReason::NotEnabled{}), 9},
      {stopped(StopReason::LoginRequired{}), 9},
      {stopped(StopReason::ClientTooOld{"9.0"}), 9},
      {stopped(StopReason::IpNotAllowed{}), 9},
  };
  for (const auto& [state, rank] : table) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the rendered
    // state tells which row failed.
    EXPECT_EQ(severity_rank(state), rank) << platform::render::to_text(state);
  }
}

TEST(FleetWideStateTest, MostSevereWinsAndTiesKeepTheEarlier) {
  struct Case {
    std::string name;
    std::map<std::string, SyncState> states;
    SyncState expected;
  };
  // The map sorts its keys, so the order in which a case writes them does not matter: "sh:9" is
  // visited before "ws:2" although it is written second. In the tie cases the states share rank 5
  // but carry different reasons, which is how the expected value shows which member won.
  const std::vector<Case> cases{
      {"empty map", {}, SyncState::Syncing{}},
      {"user pause beats syncing",
       {{"personal", SyncState::Idle{}},
        {"ws:1", SyncState::Syncing{}},
        {"sh:1", SyncState::Paused{PauseReason::User}}},
       SyncState::Paused{PauseReason::User}},
      {"maintenance beats offline",
       {{"personal", SyncState::Offline{}}, {"plesk", SyncState::Paused{PauseReason::Maintenance}}},
       SyncState::Paused{PauseReason::Maintenance}},
      {"personal wins a tie although later in key order",
       {{"personal", SyncState::Paused{PauseReason::QuotaFull}},
        {"ws:1", SyncState::Paused{PauseReason::StorageFull}},
        {"ab", SyncState::Paused{PauseReason::SpaceNotConfigured}}},
       SyncState::Paused{PauseReason::QuotaFull}},
      {"without personal, the first key wins a tie",
       {{"ws:2", SyncState::Paused{PauseReason::StorageFull}},
        {"sh:9", SyncState::Paused{PauseReason::QuotaFull}}},
       SyncState::Paused{PauseReason::QuotaFull}},
      {"a revoked member ranks with idle",
       {{"personal", SyncState::Idle{}}, {"sh:1", stopped(StopReason::ShareRevoked{})}},
       SyncState::Idle{}},
      {"a lone revoked member is still the state",
       {{"sh:1", stopped(StopReason::ShareRevoked{})}},
       stopped(StopReason::ShareRevoked{})},
      {"a stop beats everything",
       {{"personal", SyncState::Paused{PauseReason::MassChangePending}},
        {"ws:1", stopped(StopReason::LegalAcceptanceRequired{"https://x"})}},
       stopped(StopReason::LegalAcceptanceRequired{"https://x"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fleet_wide_state(c.states), c.expected) << c.name;
  }
}

// Six updates must give three events: Idle to Syncing, Syncing to the stop with "2.0", and "2.0"
// to "3.0". The other three find the stored state equal and stay silent.
TEST(UpdateMemberStatusTest, ReportsOnlyChangesAndComparesReasonFields) {
  ServiceShared shared;
  std::vector<ServiceEvent> seen;
  // The callback keeps a reference to `seen`, which must therefore outlive it. Delivery happens
  // inside update_member_status, so the vector is filled by the time that call returns.
  const EventCallback callback = std::make_shared<const std::function<void(ServiceEvent)>>(
      [&](ServiceEvent event) { seen.push_back(std::move(event)); });
  const auto set = [&](SyncState state) {
    // The map is changed in a `with` call of its own, because update_member_status must be entered
    // with the lock released.
    shared.with([&](SharedState& s) { s.member_states["personal"] = state; });
    update_member_status(shared, callback);
  };
  // The empty map's Syncing differs from the initial Idle.
  update_member_status(shared, callback);
  // A second update over the same empty map computes Syncing again, equal to the stored state, so
  // it must add no event.
  update_member_status(shared, callback);
  set(SyncState::Syncing{});
  set(stopped(StopReason::ClientTooOld{"2.0"}));
  set(stopped(StopReason::ClientTooOld{"2.0"}));
  set(stopped(StopReason::ClientTooOld{"3.0"}));

  // Builds the expected event with both optional fields empty, since a fleet-wide report names no
  // member.
  const auto fleet = [](SyncState state) {
    return ServiceEvent{std::nullopt, std::nullopt,
                        engine::EngineEvent(engine::EngineEvent::StateChanged{std::move(state)})};
  };
  // ElementsAre checks number and order as well as content, so a repeated report would fail here.
  // The two stops differ only in the version they carry, which proves that the comparison looks
  // inside the reason.
  EXPECT_THAT(seen, ElementsAre(fleet(SyncState::Syncing{}),
                                fleet(stopped(StopReason::ClientTooOld{"2.0"})),
                                fleet(stopped(StopReason::ClientTooOld{"3.0"}))));
  EXPECT_EQ(shared.with([](SharedState& s) { return s.state; }),
            stopped(StopReason::ClientTooOld{"3.0"}));
}

// Storing must not depend on someone listening: with a null callback delivery returns early, but
// the shared state has already been replaced.
TEST(UpdateMemberStatusTest, StoresTheStateWithoutACallback) {
  ServiceShared shared;
  shared.with([](SharedState& s) { s.member_states["ws:1"] = SyncState::Offline{}; });
  update_member_status(shared, nullptr);
  EXPECT_EQ(shared.with([](SharedState& s) { return s.state; }), SyncState(SyncState::Offline{}));
}

// Fills only the fields the counting tests depend on; the rest of the view keeps its defaults.
MassChangeView row(std::string id, protocol::MassChangeKind kind,
                   protocol::ChangeDirection direction, std::vector<std::string> paths) {
  MassChangeView view;
  view.id = std::move(id);
  view.kind = kind;
  view.direction = direction;
  view.paths = std::move(paths);
  return view;
}

// A path counts as a deletion when its row is an uploaded Delete and the path does not end in a
// slash. In the second case "x", the empty path and "d/y" count and "d/" does not, giving 3. In
// the third only "w" counts, giving 1, although the number of pending rows is still 3.
TEST(RecountTest, CountsFileDeletionsSentToTheServerOnly) {
  using protocol::ChangeDirection;
  using protocol::MassChangeKind;
  struct Case {
    std::string name;
    std::vector<MassChangeView> rows;
    std::uint64_t deletes;
  };
  const std::vector<Case> cases{
      {"no rows", {}, 0},
      {"files and the empty path count, folders do not",
       {row("a", MassChangeKind::Delete, ChangeDirection::Upload, {"x", "d/", "", "d/y"})},
       3},
      {"downloaded deletions and modifications add nothing",
       {row("a", MassChangeKind::Delete, ChangeDirection::Download, {"x", "y"}),
        row("b", MassChangeKind::Modify, ChangeDirection::Upload, {"z"}),
        row("c", MassChangeKind::Delete, ChangeDirection::Upload, {"w"})},
       1},
  };
  for (const Case& c : cases) {
    SharedState state;
    // The rows are assigned directly, so the totals have to be recounted before they are read.
    state.mass_changes = c.rows;
    state.recount_pending();
    EXPECT_EQ(state.pending_mass_changes, c.rows.size()) << c.name;
    EXPECT_EQ(state.pending_deletes, c.deletes) << c.name;
    EXPECT_TRUE(state.pending_totals_agree()) << c.name;
  }
}

TEST(RecountTest, DroppingARowRecounts) {
  using protocol::ChangeDirection;
  using protocol::MassChangeKind;
  SharedState state;
  // Two rows share the id "ws:1|m" and the third has the id "m", which is also the tail of the
  // first. This shows that a drop removes each row with the given id and matches the whole id, not
  // a part of it.
  state.mass_changes = {row("ws:1|m", MassChangeKind::Delete, ChangeDirection::Upload, {"a", "b"}),
                        row("m", MassChangeKind::Delete, ChangeDirection::Upload, {"c"}),
                        row("ws:1|m", MassChangeKind::Modify, ChangeDirection::Upload, {"d"})};
  state.recount_pending();
  // No recount follows in the test, so the drop itself must bring the totals up to date: deletions
  // go from 3 ("a", "b", "c") to 1 ("c").
  state.drop_pending_mass_change("ws:1|m");
  // ASSERT ends the test here on a wrong size, before the first element is read.
  ASSERT_EQ(state.mass_changes.size(), 1u);
  EXPECT_EQ(state.mass_changes[0].id, "m");
  EXPECT_EQ(state.pending_mass_changes, 1u);
  EXPECT_EQ(state.pending_deletes, 1u);
  // An id that matches no row must leave the totals as they were.
  state.drop_pending_mass_change("absent");
  EXPECT_EQ(state.pending_mass_changes, 1u);
}

}  // namespace fleet_member_status_test
}  // namespace
}  // namespace service::fleet
