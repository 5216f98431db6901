/*
 * Checks status_from on private SharedState values first, then the three locked reads on a
 * ServiceShared. The status tests fill a state, build the expected view by hand and compare the
 * two whole, so a member copied to the wrong place can show as a difference. The last test writes
 * twice and checks that copies taken in between keep the first values.
 */
#include "service/snapshots.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace service {
namespace {
namespace snapshots_test {

using engine::PauseReason;
using engine::SyncState;

TEST(StatusFrom, WhatBringUpPutsInSaysSyncingWithEveryListEmpty) {
  // Only three members are set, so the whole comparison also holds status_from to the view's
  // defaults for the others.
  SharedState bring_up;
  bring_up.state = SyncState(SyncState::Syncing{});
  bring_up.logo = "a1b2";
  bring_up.account_settings_url = "https://archivio.example/account";

  StatusView expected;
  expected.state = SyncState(SyncState::Syncing{});
  expected.logo = "a1b2";
  expected.account_settings_url = "https://archivio.example/account";
  const StatusView status = status_from(bring_up);
  EXPECT_EQ(status, expected);
  EXPECT_EQ(status.account_kind, AccountKind::Unknown);
  EXPECT_TRUE(status.perimeters.empty());
  EXPECT_TRUE(status.workspaces.spaces.empty());
  EXPECT_TRUE(status.shares.shares.empty());
  EXPECT_FALSE(status.quota_used.has_value());
}

// Every member the fleet writes reaches its place in the status, the fleet-wide state with them:
// the page shows it as the service's state.
TEST(StatusFrom, EveryMemberComesFromItsPlace) {
  SharedState s;
  s.state = SyncState(SyncState::Paused{PauseReason::User});
  // status_from does not read member_states; the fleet-wide state is what reaches the view.
  s.member_states["personal"] = s.state;
  s.paused = true;
  s.quota = SharedQuota{.used = 5, .total = 9};
  MassChangeView change;
  change.id = "m1";
  change.paths = {"a.txt", "b/"};
  change.perimeter = "personal";
  s.mass_changes = {change};
  // The counts are not set by hand: after this call one change, though it has two paths, is
  // expected as 1 in both pending_mass_changes and pending_deletes.
  s.recount_pending();
  s.next_retry_at_ms = 1'700'000'000'000;
  s.local_watch_limited = true;
  s.account.emplace().email = "anna@example.it";
  s.perimeters.emplace_back().perimeter = "personal";
  s.workspaces.available = true;
  s.workspaces.folder_name = "Spazi";
  s.shares.available = true;
  s.shares.aside_folder = "Non più condivisi";
  s.plesk_backup.emplace().available = true;
  s.plesk_backup->size = 12;
  s.account_kind = AccountKind::Business;
  s.upload_guard.emplace().modified = 3;
  s.upload_guard->paths = {"/x.docx"};
  s.account_summary.emplace().display_name = "Anna";
  s.account_settings_url = "https://archivio.example/account";
  s.logo = "l";
  s.logo_dark = "d";
  s.wipe_requested = true;
  s.first_choice = true;

  StatusView expected;
  expected.state = SyncState(SyncState::Paused{PauseReason::User});
  expected.paused = true;
  expected.quota_used = 5;
  expected.quota_total = 9;
  expected.pending_mass_changes = 1;
  expected.next_retry_at_ms = 1'700'000'000'000;
  expected.local_watch_limited = true;
  // Taken from the input itself, so this tests where the member lands rather than its contents.
  expected.account = s.account;
  expected.perimeters = s.perimeters;
  expected.workspaces = s.workspaces;
  expected.shares = s.shares;
  expected.plesk_backup = s.plesk_backup;
  expected.account_kind = AccountKind::Business;
  expected.upload_guard = s.upload_guard;
  expected.capabilities = s.account_summary;
  expected.pending_deletes = 1;
  expected.account_settings_url = "https://archivio.example/account";
  expected.logo = "l";
  expected.logo_dark = "d";
  expected.wipe_requested = true;
  expected.first_choice = true;
  EXPECT_EQ(status_from(s), expected);

  s.quota = SharedQuota{.used = 5, .total = std::nullopt};  // unlimited
  // The used count must survive without a total: 5 stays and only quota_total becomes empty.
  const StatusView unlimited = status_from(s);
  EXPECT_EQ(unlimited.quota_used, 5u);
  EXPECT_EQ(unlimited.quota_total, std::nullopt);
}

TEST(Snapshots, AreCopiesThatLaterWritesLeaveAlone) {
  ServiceShared shared;
  auto first = std::make_shared<SelectionView>();
  first->folders.emplace_back().name = "Documenti";
  shared.with([&](SharedState& s) {
    s.selection = first;
    s.mass_changes.emplace_back().id = "m1";
    s.paused = true;
  });
  // The three copies are taken between the two writes, from the state that holds first, m1 and the
  // pause.
  const SelectionView selection = selection_snapshot(shared);
  const std::vector<MassChangeView> changes = pending_mass_changes_snapshot(shared);
  const StatusView status = status_snapshot(shared);

  auto second = std::make_shared<SelectionView>();
  shared.with([&](SharedState& s) {
    // This swaps the pointer and leaves first untouched, so first can still serve as the expected
    // value below.
    s.selection = second;
    s.mass_changes.clear();
    s.paused = false;
  });
  EXPECT_EQ(selection, *first);
  // ASSERT ends the test here on a wrong size, since the next line indexes element 0.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].id, "m1");
  EXPECT_TRUE(status.paused);
  EXPECT_EQ(selection_snapshot(shared), *second);
  EXPECT_TRUE(pending_mass_changes_snapshot(shared).empty());
}

}  // namespace snapshots_test
}  // namespace
}  // namespace service
