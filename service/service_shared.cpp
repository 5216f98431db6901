/*
 * Keeps the totals of pending changes in step with their rows, and tracks per thread whether the
 * shared state's lock is held. The totals are recounted from the rows each time rather than
 * adjusted, so an error cannot build up. `with` checks the mark, takes the mutex and then sets the
 * mark until its function returns.
 */
#include "service/service_shared.h"

#include <algorithm>
#include <string>

#include "platform/check.h"

namespace service {
namespace {

// One count for all `ServiceShared` objects, so entering a second one while holding the first
// aborts too.
thread_local int t_held_count = 0;

}  // namespace

std::uint64_t count_pending_deletes(const std::vector<MassChangeView>& rows) {
  std::uint64_t deletes = 0;
  for (const MassChangeView& row : rows) {
    // A downloaded deletion adds 0; an uploaded one with "a/", "a/x" and "a/y" adds 2.
    if (row.kind != protocol::MassChangeKind::Delete ||
        row.direction != protocol::ChangeDirection::Upload) {
      continue;
    }
    // A folder's path ends with "/": its files are listed on their own.
    for (const std::string& path : row.paths) {
      // The empty test comes first because `back()` on an empty string is undefined; an empty path
      // counts as a file.
      if (path.empty() || path.back() != '/') ++deletes;
    }
  }
  return deletes;
}

void SharedState::recount_pending() {
  pending_mass_changes = mass_changes.size();
  pending_deletes = count_pending_deletes(mass_changes);
}

void SharedState::drop_pending_mass_change(std::string_view id) {
  std::erase_if(mass_changes, [&](const MassChangeView& row) { return row.id == id; });
  recount_pending();
}

bool SharedState::pending_totals_agree() const {
  return pending_mass_changes == mass_changes.size() &&
         pending_deletes == count_pending_deletes(mass_changes);
}

ServiceShared::HeldMark::HeldMark() { ++t_held_count; }
ServiceShared::HeldMark::~HeldMark() { --t_held_count; }

bool ServiceShared::held_by_this_thread() { return t_held_count > 0; }

void ServiceShared::check_not_held(std::string_view what) {
  if (t_held_count > 0) {
    const std::string message =
        std::string(what) + " called while this thread holds the lock of the shared state";
    CHECK(t_held_count == 0, message);
  }
}

}  // namespace service
