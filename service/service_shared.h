// The state the fleet thread shares with the application: the member statuses and the
// fleet-wide state, quota, pending mass changes, the per-member rows and the views the front end
// reads. One mutex guards all of it, and it is reached only through `ServiceShared::with`, for a
// short copy in or out.
//
// Rules the code relies on:
// - Nothing under the lock logs, calls the event callback or calls an engine, the server or the
//   disk. A thread-local mark is set while this thread holds the lock, and those callers CHECK
//   it (`ServiceShared::check_not_held`), so breaking the rule aborts instead of deadlocking.
// - An exception under the lock would leave the state half written: `with` is noexcept, so it
//   ends the process.
// - `pending_mass_changes` and `pending_deletes` always agree with `mass_changes`
//   (`SharedState::pending_totals_agree`); every writer of the rows calls `recount_pending`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/sync_state.h"
#include "service/error_view.h"
#include "service/signin/account_view.h"
#include "service/views/account_summary_view.h"
#include "service/views/blocks.h"
#include "service/views/member_views.h"
#include "service/views/selection_view.h"

namespace service {

// The personal quota: used bytes and, unless unlimited, the total.
struct SharedQuota {
  std::uint64_t used = 0;
  std::optional<std::uint64_t> total;

  friend bool operator==(const SharedQuota&, const SharedQuota&) = default;
};

struct SharedState {
  std::map<std::string, engine::SyncState> member_states;  // member key → its last state
  engine::SyncState state;                                 // the last fleet-wide state reported
  std::optional<SharedQuota> quota;
  bool paused = false;
  std::vector<PerimeterView> perimeters;
  std::optional<UploadGuardView> upload_guard;
  std::vector<MassChangeView> mass_changes;
  std::uint64_t pending_mass_changes = 0;
  std::uint64_t pending_deletes = 0;
  std::set<std::string> role_warned;  // members whose role restriction was already shown
  std::optional<std::uint64_t> next_retry_at_ms;
  bool local_watch_limited = false;
  bool first_choice = false;
  // Why the personal archive cannot be reached, when the state alone cannot tell the user: a
  // refused certificate or address, a proxy asking for a password. None otherwise.
  std::optional<ServiceErrorView> connection_error;
  bool wipe_requested = false;
  std::optional<AccountView> account;
  std::optional<AccountSummaryView> account_summary;
  AccountKind account_kind = AccountKind::Unknown;
  std::optional<std::string> logo;
  std::optional<std::string> logo_dark;
  // The server's account settings page, as bring-up read it; never changed while it runs.
  std::optional<std::string> account_settings_url;
  WorkspacesView workspaces;
  // Swapped whole by the selection step, so a reader copies a pointer, not the tree.
  std::shared_ptr<const SelectionView> selection = std::make_shared<const SelectionView>();
  SharesView shares;
  std::optional<PleskBackupView> plesk_backup;

  // Sets both totals from `mass_changes`: the number of rows, and the number of paths of the
  // uploaded deletions that do not end with "/" (folders are counted by their files).
  void recount_pending();
  // Removes every row with this id, then recounts.
  void drop_pending_mass_change(std::string_view id);
  // Whether the totals agree with the rows.
  bool pending_totals_agree() const;
};

// The number of file deletions the rows would send to the server.
std::uint64_t count_pending_deletes(const std::vector<MassChangeView>& rows);

// Shared by the fleet thread and the application's threads; every access goes through `with`.
class ServiceShared {
 public:
  ServiceShared() = default;
  explicit ServiceShared(SharedState initial) : state_(std::move(initial)) {}
  ServiceShared(const ServiceShared&) = delete;
  ServiceShared& operator=(const ServiceShared&) = delete;

  // Runs `fn` on the state under the lock and gives its result. `fn` must not log, call the
  // callback, block or take this lock again.
  template <typename Fn>
  decltype(auto) with(Fn&& fn) noexcept {
    check_not_held("ServiceShared::with");
    std::lock_guard lock(state_mutex_);
    const HeldMark mark;
    return std::forward<Fn>(fn)(state_);
  }

  // Aborts when this thread holds the lock of any `ServiceShared`; `what` names the caller.
  static void check_not_held(std::string_view what);
  static bool held_by_this_thread();

 private:
  struct HeldMark {
    HeldMark();
    ~HeldMark();
    HeldMark(const HeldMark&) = delete;
    HeldMark& operator=(const HeldMark&) = delete;
  };

  std::mutex state_mutex_;
  SharedState state_;
};

}  // namespace service
