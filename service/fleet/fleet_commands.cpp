/*
 * Carries out the front end's commands on the open members, the remembered layouts, the loop's
 * fields and the shared state. apply_command checks the owner, then finds the command's kind and
 * either visits a group of engines directly or hands over to a helper. Ids from the front end are
 * checked against the members, the layouts and the server's last lists before a workspace or share
 * choice is applied. A mass-change id is first split by route_mass_change into the member and the
 * id its engine uses. Steps that publish or announce come after the state they report has been
 * changed.
 */
#include "service/fleet/fleet_commands.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "engine/saturating.h"
#include "platform/clock.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/member_status.h"
#include "service/fleet/members.h"
#include "service/fleet/plesk_sync/plesk_member.h"
#include "service/fleet/selection.h"
#include "service/fleet/share_sync/share_list.h"
#include "service/service_shared.h"

namespace service::fleet {
namespace {

// The bar is part of the prefix, so "plesk" or "plesk:m1" does not match and goes to the personal
// archive.
constexpr std::string_view kPleskPrefix = "plesk|";

// A workspace the server listed or the layout remembers; a choice for any other id would only
// leave a stray entry in "spazi.json".
bool workspace_known(const MemberTable& members, const RootLayouts& roots,
                     const ServerPicture& server, const std::string& id) {
  // What is held locally is asked first, so a workspace that is open or remembered stays known
  // while there is no server list.
  if (members.workspace_members.contains(id) || roots.layout.folders.contains(id) ||
      roots.layout.selected.contains(id) || roots.layout.excluded.contains(id)) {
    return true;
  }
  // Without a server list nothing more can vouch for the id, so it counts as unknown and the
  // choice is ignored.
  if (!server.server_workspaces) return false;
  return std::any_of(server.server_workspaces->begin(), server.server_workspaces->end(),
                     [&](const protocol::WorkspaceInfo& info) { return info.id == id; });
}

// Follows the same rule as workspace_known, but the shares layout has its own set of known ids,
// which is asked in place of an excluded set.
bool share_known(const MemberTable& members, const RootLayouts& roots, const ServerPicture& server,
                 const std::string& id) {
  const state::SharesLayout& layout = roots.shares_layout;
  if (members.share_members.contains(id) || layout.known.contains(id) ||
      layout.selected.contains(id) || layout.folders.contains(id)) {
    return true;
  }
  if (!server.server_shares) return false;
  return std::any_of(server.server_shares->begin(), server.server_shares->end(),
                     [&](const protocol::SharedFolder& share) { return share.id == id; });
}

// Calls `fn` on the personal engine and on every workspace engine, in id order.
template <typename Fn>
void for_uploading_members(MemberTable& members, Fn&& fn) {
  fn(members.personal);
  for (auto& [id, member] : members.workspace_members) fn(member.engine);
}

// The same over every member, shares and the Plesk backup copy included.
template <typename Fn>
void for_every_member(MemberTable& members, Fn&& fn) {
  for_uploading_members(members, fn);
  for (auto& [id, member] : members.share_members) fn(member.engine);
  if (members.plesk_member) fn(*members.plesk_member);
}

// The engines are told on every call, a repeated pause included. Only the log line depends on a
// change, which is why the old value is read before it is overwritten.
void set_paused(FleetContext& fleet, LoopState& loop, bool paused) {
  const bool was = loop.user_paused;
  set_all_user_paused(fleet, paused);
  loop.user_paused = paused;
  if (paused && !was) log_info("sincronizzazione messa in pausa dall'utente");
  if (!paused && was) log_info("sincronizzazione ripresa dall'utente");
}

void resolve_mass_change(MemberTable& members, ServiceShared& shared,
                         const Command::ResolveMassChange& command) {
  // The row is dropped by the full id, prefix included, because that is how the shared state lists
  // it. The engine is later given only the part after the bar.
  shared.with([&](SharedState& s) { s.drop_pending_mass_change(command.id); });
  const MassChangeRoute route = route_mass_change(command.id);
  // Stays null when the id names a workspace, share or Plesk copy that is not open; the decision
  // then reaches no engine.
  engine::Engine* engine = nullptr;
  switch (route.member) {
    case MassChangeRoute::Member::Personal:
      engine = &members.personal;
      break;
    case MassChangeRoute::Member::Plesk:
      if (members.plesk_member) engine = &*members.plesk_member;
      break;
    case MassChangeRoute::Member::Share:
      if (auto found = members.share_members.find(route.member_id);
          found != members.share_members.end()) {
        engine = &found->second.engine;
      }
      break;
    case MassChangeRoute::Member::Workspace:
      if (auto found = members.workspace_members.find(route.member_id);
          found != members.workspace_members.end()) {
        engine = &found->second.engine;
      }
      break;
  }
  // Dropped: the rows are gone either way, and the next pass shows what the engine kept.
  if (engine != nullptr) (void)engine->resolve_mass_change(route.change_id, command.accept);
}

// The hold on the personal engine is lifted and the shared flag cleared before the announcement,
// so whoever reads the shared state on that event finds the choice already made.
void end_first_choice(MemberTable& members, FleetFlags& flags,
                      const std::optional<std::string>& marker, ServiceShared& shared,
                      const EventCallback& events) {
  flags.first_choice = false;
  members.personal.set_first_choice_hold(false);
  if (marker) {
    // Ignored: a marker left behind only asks for the choice once more after a restart.
    std::error_code ignored;
    std::filesystem::remove(*marker, ignored);
  }
  shared.with([](SharedState& s) { s.first_choice = false; });
  log_info("prima scelta delle cartelle fatta: la sincronizzazione parte");
  // Reported even when the members' state stays: the tray and the windows said "choose" beside
  // it, and must now say the state again.
  announce_member_status(shared, events);
}

void set_selection(FleetContext& fleet, const Command::SetSelection& command) {
  // The set removes repeated ids, so n2, n1, n2, n1, n3 is logged as 3 folders. The count must be
  // logged before the set is moved into the engine.
  std::set<std::string> online_only(command.online_only.begin(), command.online_only.end());
  log_info(fmt::format("sincronizzazione selettiva: {} cartelle solo online", online_only.size()));
  // A choice that could not be stored is logged and the command goes on: the workspace choices are
  // still applied and a pending first choice still ends.
  if (auto stored = fleet.members.personal.set_selection(std::move(online_only)); !stored) {
    log_error("scelta delle cartelle non salvata: " + stored.error().to_text());
  }
  for (const auto& [id, selected] : command.workspaces) {
    if (!workspace_known(fleet.members, fleet.roots, fleet.server, id)) continue;
    // An undecided workspace is not in the selected set, so answering "no" for it looks like no
    // difference. The is_undecided test makes that answer count as a decision too, while a choice
    // the layout already holds is skipped.
    const bool differs = fleet.roots.layout.selected.contains(id) != selected;
    if (fleet.roots.layout.is_undecided(id) || differs)
      apply_workspace_selection(fleet, id, selected);
  }
  // Runs after the folder and workspace choices have been applied, so the hold is not lifted while
  // they are still to come. The selection is published last and therefore shows the first choice
  // as ended.
  if (fleet.flags.first_choice) {
    end_first_choice(fleet.members, fleet.flags, fleet.first_choice_marker, *fleet.shared,
                     fleet.events);
  }
  publish_selection(fleet);
}

void legal_page_opened(platform::Clock& clock, LoopState& loop, const FleetTimings& timings) {
  const std::uint64_t now = clock.now_ms();
  // Saturates, so a very long window ends at the largest time instead of wrapping into the past.
  loop.legal_fast_until = engine::saturating_add(now, timings.legal_fast_window_ms);
  // Only an already planned recheck is moved, and only to an earlier time: one due in 900'000 ms
  // comes forward to 60'000 with the standard timings, while one due in 10'000 stays. With none
  // planned, none is created.
  if (loop.legal_recheck_at) {
    loop.legal_recheck_at = std::min(*loop.legal_recheck_at,
                                     engine::saturating_add(now, timings.legal_recheck_fast_ms));
  }
  if (loop.legal_pending) {
    log_info(fmt::format("pagina di accettazione aperta: ricontrollo ogni {} s per {} min",
                         timings.legal_recheck_fast_ms / 1000,
                         timings.legal_fast_window_ms / 60'000));
  }
}

void set_protection(FleetContext& fleet, const ProtectionSettings& protection) {
  // As the user sent them; each member clamps the threshold to what it applies.
  log_info(fmt::format("protezioni: conferma oltre {} file ({}), {} regole di esclusione",
                       protection.delete_threshold,
                       protection.confirm_deletes ? "attiva" : "non chiesta",
                       protection.exclusions.size()));
  // apply_protection receives nothing but the fleet, so the new settings must be stored there
  // before it is called.
  fleet.protection = protection;
  apply_protection(fleet);
}

}  // namespace

// For "ws:7|m1" the prefix takes 3 characters and the bar is at index 4, which gives member "7"
// and change "m1". Only the first bar splits, so "sh:42|m1|m2" keeps "m1|m2" as the change id.
MassChangeRoute route_mass_change(std::string_view id) {
  if (id.starts_with(kPleskPrefix)) {
    return {MassChangeRoute::Member::Plesk, "", std::string(id.substr(kPleskPrefix.size()))};
  }
  for (const auto& [prefix, member] :
       {std::pair{std::string_view("sh:"), MassChangeRoute::Member::Share},
        std::pair{std::string_view("ws:"), MassChangeRoute::Member::Workspace}}) {
    if (!id.starts_with(prefix)) continue;
    const std::size_t bar = id.find('|', prefix.size());
    // Leaves the loop for the personal route below, which keeps the whole id, prefix included.
    if (bar == std::string_view::npos) break;
    return {member, std::string(id.substr(prefix.size(), bar - prefix.size())),
            std::string(id.substr(bar + 1))};
  }
  return {MassChangeRoute::Member::Personal, "", std::string(id)};
}

// The kinds exclude each other, so at most one branch runs, and a command that matches none has no
// effect here.
void apply_command(FleetContext& fleet, LoopState& loop, const LoopInputs& inputs,
                   const Command& command) {
  fleet.check_owner();
  if (command.is<Command::Pause>()) {
    set_paused(fleet, loop, true);
  } else if (command.is<Command::Resume>()) {
    set_paused(fleet, loop, false);
  } else if (const auto* mass = command.get_if<Command::ResolveMassChange>()) {
    resolve_mass_change(fleet.members, *fleet.shared, *mass);
  } else if (command.is<Command::RetryUploads>()) {
    // Only the personal and workspace engines are visited. The failure count is cleared as well,
    // so earlier failures no longer weigh on the loop.
    for_uploading_members(fleet.members,
                          [](engine::Engine& engine) { engine.retry_paused_uploads(); });
    loop.failures = 0;
    log_info("«Riprova ora» dei caricamenti in pausa");
  } else if (command.is<Command::RetryFailedItems>()) {
    // Unlike the upload retry, this also reaches the shares and the Plesk copy, since their items
    // can fail too.
    for_every_member(fleet.members, [](engine::Engine& engine) { engine.clear_failed_items(); });
    loop.failures = 0;
    log_info("«Riprova» dei file con errori dell'archivio");
  } else if (const auto* selection = command.get_if<Command::SetSelection>()) {
    set_selection(fleet, *selection);
  } else if (const auto* workspace = command.get_if<Command::SetWorkspaceSelected>()) {
    if (workspace_known(fleet.members, fleet.roots, fleet.server, workspace->id)) {
      apply_workspace_selection(fleet, workspace->id, workspace->selected);
    }
  } else if (const auto* share = command.get_if<Command::SetShareSelected>()) {
    if (share_known(fleet.members, fleet.roots, fleet.server, share->id)) {
      share_sync::set_share_selected(fleet.members, fleet.server, fleet.roots, fleet.flags,
                                     fleet.opener(), share->id, share->selected);
    }
  } else if (const auto* plesk = command.get_if<Command::SetPleskBackupSelected>()) {
    plesk_sync::set_selected(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener(),
                             plesk->selected);
  } else if (const auto* choice = command.get_if<Command::PleskBackupChoice>()) {
    plesk_sync::answer_choice(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener(),
                              choice->keep);
  } else if (command.is<Command::LegalPageOpened>()) {
    legal_page_opened(*fleet.environment.loop_clock, loop, inputs.timings);
  } else if (const auto* protection = command.get_if<Command::SetProtection>()) {
    set_protection(fleet, protection->protection);
  } else if (const auto* guard = command.get_if<Command::ResolveUploadGuard>()) {
    // Dropped: the guard's state shows in the next reports either way.
    for_uploading_members(fleet.members, [&](engine::Engine& engine) {
      (void)engine.resolve_upload_guard(guard->resume);
    });
    log_info(std::string("pausa dei caricamenti per modifiche di massa: ") +
             (guard->resume ? "l'utente continua" : "resta"));
  }
}

}  // namespace service::fleet
