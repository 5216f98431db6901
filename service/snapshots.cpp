/*
 * Copies the running service's state into view values that can be read without holding the lock.
 * status_snapshot wraps status_from in one locked call, while the selection and mass-change reads
 * lock on their own, so two reads in a row may straddle a write and show different moments.
 */
#include "service/snapshots.h"

#include <memory>

#include "platform/check.h"

namespace service {

StatusView status_from(const SharedState& state) {
  StatusView view;
  view.state = state.state;
  view.paused = state.paused;
  // Without a quota both members keep their initial values; with one, the total may still be
  // empty, which stands for unlimited space.
  if (state.quota) {
    view.quota_used = state.quota->used;
    view.quota_total = state.quota->total;
  }
  view.pending_mass_changes = state.pending_mass_changes;
  view.next_retry_at_ms = state.next_retry_at_ms;
  view.local_watch_limited = state.local_watch_limited;
  view.account = state.account;
  view.perimeters = state.perimeters;
  view.workspaces = state.workspaces;
  view.shares = state.shares;
  view.plesk_backup = state.plesk_backup;
  view.account_kind = state.account_kind;
  view.upload_guard = state.upload_guard;
  view.capabilities = state.account_summary;
  view.pending_deletes = state.pending_deletes;
  view.account_settings_url = state.account_settings_url;
  view.logo = state.logo;
  view.logo_dark = state.logo_dark;
  view.wipe_requested = state.wipe_requested;
  view.first_choice = state.first_choice;
  view.connection_error = state.connection_error;
  return view;
}

StatusView status_snapshot(ServiceShared& shared) {
  return shared.with([](SharedState& state) { return status_from(state); });
}

SelectionView selection_snapshot(ServiceShared& shared) {
  // Taking a second owner of the selection keeps its rows alive if a writer swaps it before the
  // copy.
  const std::shared_ptr<const SelectionView> selection =
      shared.with([](SharedState& state) { return state.selection; });
  CHECK(selection != nullptr, "the shared state always holds a selection");
  // The fleet never changes a published selection, it swaps in a new one.
  return *selection;
}

std::vector<MassChangeView> pending_mass_changes_snapshot(ServiceShared& shared) {
  return shared.with([](SharedState& state) { return state.mass_changes; });
}

}  // namespace service
