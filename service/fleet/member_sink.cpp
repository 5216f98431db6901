/*
 * Carries an engine's events to the application along a fixed path: set-aside paths are rewritten
 * first, state, quota and role events are recorded or absorbed next, then the member's folder is
 * put before the paths, and last the event is logged and delivered. Mass changes are recorded
 * after the folder step, so their rows hold paths below the synced root. Logging, the status
 * update and the callback stay outside the shared lock.
 */
#include "service/fleet/member_sink.h"

#include <utility>
#include <vector>

#include "platform/check.h"
#include "platform/text/render.h"
#include "service/fleet/member_status.h"
#include "service/logfile.h"
#include "service/text.h"

namespace service::fleet {
namespace {

using engine::EngineEvent;

// Empty parts are skipped, so "/sync//a/" gives "sync" and "a", and the leading slash is lost. The
// parts are views into `path` and must not outlive it.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}


// Rewrites the set-aside copy's path relative to `root` when it lies below it.
template <typename SetAside>
void rewrite_aside(SetAside& event, const std::string& root) {
  if (auto relative = relative_below(root, event.aside)) event.aside = std::move(*relative);
}

}  // namespace

std::optional<std::string> relative_below(std::string_view root, std::string_view aside) {
  // `components` drops the leading slash, so without this check "sync/a" would count as lying
  // below "/sync".
  const bool root_absolute = !root.empty() && root.front() == '/';
  const bool aside_absolute = !aside.empty() && aside.front() == '/';
  if (root_absolute != aside_absolute) return std::nullopt;
  const auto root_parts = components(root);
  const auto aside_parts = components(aside);
  if (aside_parts.size() < root_parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    if (root_parts[i] != aside_parts[i]) return std::nullopt;
  }
  std::string joined;
  for (std::size_t i = root_parts.size(); i < aside_parts.size(); ++i) {
    if (!joined.empty()) joined += '/';
    joined += aside_parts[i];
  }
  // Equal paths give an empty string, which is a value and differs from none.
  return joined;
}

MemberSink::MemberSink(Member member, std::shared_ptr<ServiceShared> shared, EventCallback callback)
    : member_(std::move(member)),
      shared_(std::move(shared)),
      callback_(std::move(callback)) {
  CHECK(shared_ != nullptr, "a member sink writes the shared state");
}

bool MemberSink::personal() const { return member_.member_key == "personal"; }

void MemberSink::check_owner() const {
  owner_.debug_check("member sink called off the fleet thread");
}

void MemberSink::emit(EngineEvent event) {
  check_owner();
  // Engine events arrive as a closed set of cases; take the case out to work on it.
  EngineEvent::Case value = std::move(event).take();

  // Done before the folder step, because a set-aside copy is relative to the synced root and not
  // to the member's folder.
  if (member_.root_folder) {
    if (auto* aside = std::get_if<EngineEvent::LocalCopySetAside>(&value)) {
      rewrite_aside(*aside, *member_.root_folder);
    } else if (auto* selective = std::get_if<EngineEvent::SelectiveSetAside>(&value)) {
      rewrite_aside(*selective, *member_.root_folder);
    }
  }

  if (auto* changed = std::get_if<EngineEvent::StateChanged>(&value)) {
    // Logged before the lock is taken: logging while holding it aborts. The status update below
    // needs the lock released for the same reason.
    log_info("stato di " + member_.member_key + ": " + platform::render::to_text(changed->state));
    shared_->with([&](SharedState& s) { s.member_states[member_.member_key] = changed->state; });
    update_member_status(*shared_, callback_);
    return;
  }
  if (const auto* quota = std::get_if<EngineEvent::QuotaUpdated>(&value)) {
    if (!personal()) return;
    shared_->with([&](SharedState& s) { s.quota = SharedQuota{quota->used, quota->total}; });
  }
  if (std::holds_alternative<EngineEvent::RoleRestricted>(value)) {
    // `insert` reports false when the key is already there, so the test and the mark are one step
    // under one lock.
    const bool already = shared_->with(
        [&](SharedState& s) { return !s.role_warned.insert(member_.member_key).second; });
    if (already) {
      // The folder step has not run yet, so this line shows the engine's own path, such as "b"
      // instead of "Spazi/Alfa/b".
      log_info("evento " + platform::render::to_text(EngineEvent(std::move(value))) +
               " (avviso del ruolo già dato)");
      return;
    }
  }

  event = EngineEvent(std::move(value));
  if (member_.folder_prefix) {
    const std::string& prefix = *member_.folder_prefix;
    event = EngineEvent::map_paths(
        std::move(event), [&](std::string_view path) { return prefix_path(prefix, path); });
  }

  if (event.is<EngineEvent::MassChangePending>()) {
    value = std::move(event).take();
    auto& pending = std::get<EngineEvent::MassChangePending>(value);
    MassChangeView row;
    row.id = personal() ? pending.id : member_.member_key + "|" + pending.id;
    row.kind = pending.kind;
    row.direction = pending.direction;
    // The full list goes to the row only; the event keeps an empty one.
    row.paths = std::exchange(pending.paths, {});
    row.perimeter = member_.member_key;
    row.space = member_.member_name;
    row.shared_folders = pending.shared_folders;
    // The row starts as false; `gather_member_reports` later takes the value from the engine's own
    // record.
    row.whole_folder = false;
    shared_->with([&](SharedState& s) {
      // A repeated id replaces its row, and the new one goes to the end of the list.
      std::erase_if(s.mass_changes, [&](const MassChangeView& old) { return old.id == row.id; });
      s.mass_changes.push_back(std::move(row));
      s.recount_pending();
    });
    event = EngineEvent(std::move(value));
  }

  if (!event.is<EngineEvent::Progress>()) {
    log_info("evento " + member_.member_key + " " + platform::render::to_text(event));
  }
  // Runs with the lock released, since the callback may read the shared state.
  deliver_event(callback_, ServiceEvent{member_.member_key, member_.member_name, std::move(event)});
}

void log_notice(const EventCallback& callback, const std::optional<std::string>& workspace_id,
                const std::optional<std::string>& member_name, NoticeView notice) {
  log_info("avviso " + platform::render::to_text(notice) + " (" +
           platform::render::to_text(member_name) + ")");
  std::optional<std::string> perimeter;
  // The notice is logged above while still whole, because the delivery below moves it away.
  if (workspace_id) perimeter = "ws:" + *workspace_id;
  deliver_event(callback, ServiceEvent{std::move(perimeter), member_name, std::move(notice)});
}

}  // namespace service::fleet
