/*
 * Compares the server's last usable list, the layout kept on disk and the table of open members,
 * and decides from them which shares run locally. An account refresh switches the whole module on
 * or off; while it is on, a list refresh feeds `reconcile`, which leaves opening and retiring to
 * `ensure_share` and `remove_share`. The layout carries the lasting choice, while the server list
 * lives in `ServerPicture` and is dropped when the module goes off.
 */
#include "service/fleet/share_sync/share_list.h"

#include <set>
#include <utility>
#include <vector>

#include "platform/text/render.h"
#include "protocol/error_code.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/member_status.h"
#include "service/fleet/members.h"
#include "service/fleet/root_folders.h"
#include "service/fleet/share_sync/share_members.h"
#include "service/logfile.h"
#include "service/text.h"

namespace service::fleet::share_sync {
namespace {

bool feature_disabled(const protocol::ClientError& error) {
  return error.kind() == protocol::ClientError::Kind::Api &&
         error.api_error().code == protocol::ErrorCode::FeatureDisabled;
}

// The list without the entries whose id is not the server's digits: such an id would name a
// store file and a member key, and no client can be bound to it.
std::vector<protocol::SharedFolder> usable_shares(std::vector<protocol::SharedFolder> list) {
  std::vector<protocol::SharedFolder> kept;
  kept.reserve(list.size());
  for (protocol::SharedFolder& share : list) {
    if (accept_share_id(share.id)) kept.push_back(std::move(share));
  }
  return kept;
}

// Works through one layout in order: what the list no longer holds is revoked, what it newly holds
// becomes known, then the selection is applied. With known {1, 2}, selected {2} and a list of {1,
// 3}, share 2 is revoked and forgotten, share 3 is announced but not selected, and nothing is
// opened. An empty list revokes whatever is recorded here, so the caller must pass a list that was
// really read.
void reconcile(MemberTable& members, RootLayouts& roots, const FleetFlags& flags,
               const MemberOpener& opener, const std::vector<protocol::SharedFolder>& list) {
  auto& layout = roots.shares_layout;
  std::set<std::string> listed;
  for (const protocol::SharedFolder& share : list) listed.insert(share.id);

  // Gathered from three places because an id may be left in just one of them, such as a folder
  // entry whose member could not be opened. The ids are copied since `remove_share` erases from
  // these same containers during the loop below.
  std::set<std::string> departed;
  for (const std::string& id : layout.known) departed.insert(id);
  for (const auto& [id, entry] : layout.folders) departed.insert(id);
  for (const auto& [id, member] : members.share_members) departed.insert(id);
  for (const std::string& id : listed) departed.erase(id);
  for (const std::string& id : departed) {
    if (layout.folders.contains(id) || members.share_members.contains(id)) {
      remove_share(members, roots, opener, id, ShareDropReason::Revoked);
    }
    // Forgetting the id means that a share withdrawn and later offered again counts as new: it is
    // announced again and waits for a new choice.
    layout.known.erase(id);
    layout.selected.erase(id);
  }

  std::vector<const protocol::SharedFolder*> added;
  for (const protocol::SharedFolder& share : list) {
    if (!layout.known.contains(share.id)) added.push_back(&share);
  }
  if (!added.empty()) {
    // Recorded and saved before the notice, so that a restart after this point does not announce
    // the same shares again. Three new shares give one notice, with the count 3 and the name and
    // owner of the first in list order.
    for (const protocol::SharedFolder* share : added) layout.known.insert(share->id);
    share_sync::save_layout(roots);
    const protocol::SharedFolder& first = *added.front();
    raise_notice(
        opener, first.id, std::nullopt,
        NoticeView(NoticeView::SharesAdded{added.size(), first.name, first.owner.display_name}));
  }

  for (const protocol::SharedFolder& share : list) {
    if (layout.selected.contains(share.id)) {
      ensure_share(members, roots, flags, opener, share);
    } else if (layout.folders.contains(share.id)) {
      remove_share(members, roots, opener, share.id, ShareDropReason::Deselected);
    }
  }
  process_pending_removals(members, roots, opener);
  // Departed ids leave `known` and `selected` after the saves inside `remove_share`, so without
  // this save their removal could stay in memory only.
  share_sync::save_layout(roots);
}

}  // namespace

void follow_module_state(MemberTable& members, ServerPicture& server, const RootLayouts& roots,
                         FleetFlags& flags, const MemberOpener& opener,
                         const protocol::AccountStatus& account, const protocol::ServerInfo* info) {
  opener.check_owner();
  const bool enabled = account.shared_enabled(info);
  // `shares_active` is optional and an unset value differs from both true and false, so the first
  // account answer is logged even when the module is off.
  if (flags.shares_active != enabled) {
    log_info(std::string("cartelle condivise ") + (enabled ? "attive" : "non attive"));
  }
  flags.shares_active = enabled;
  // The layout is const here: folders and selections stay recorded, and a later list read with the
  // module on opens the selected shares again.
  if (!enabled) close_all_shares(members, server, opener);
  publish_shares_view(flags, server, roots, opener);
}

void refresh_share_list(MemberTable& members, ServerPicture& server, RootLayouts& roots,
                        FleetFlags& flags, const MemberOpener& opener) {
  opener.check_owner();
  if (flags.shares_active != true) return;
  if (!flags.first_sync_done && !roots.shares_layout.folder_name) return;
  if (!opener.client) return;
  auto answer = opener.client->shared_folders();
  if (!answer) {
    if (feature_disabled(answer.error())) {
      flags.shares_active = false;
      close_all_shares(members, server, opener);
      publish_shares_view(flags, server, roots, opener);
      return;
    }
    // The previous list and the members stay as they are. A failed read must not reach
    // `reconcile`, where a missing share counts as revoked.
    log_warn("elenco delle cartelle condivise non letto: " + answer.error().text());
    return;
  }
  server.server_shares = usable_shares(std::move(*answer));
  // The members opened below may not keep a reference into the list they were made from.
  const std::vector<protocol::SharedFolder> list = *server.server_shares;
  reconcile(members, roots, flags, opener, list);
  publish_shares_view(flags, server, roots, opener);
}

void set_share_selected(MemberTable& members, const ServerPicture& server, RootLayouts& roots,
                        const FleetFlags& flags, const MemberOpener& opener, const std::string& id,
                        bool selected) {
  opener.check_owner();
  if (selected && !accept_share_id(id)) return;
  log_info("cartella condivisa " + id + ": " +
           (selected ? "da sincronizzare" : "da non sincronizzare più"));
  auto& layout = roots.shares_layout;
  if (selected) {
    // Stored first because `ensure_share` can give up, for instance when the synced root is out of
    // reach; the next `reconcile` then finds the selection and tries again.
    layout.selected.insert(id);
    share_sync::save_layout(roots);
    if (server.server_shares) {
      for (const protocol::SharedFolder& share : *server.server_shares) {
        if (share.id != id) continue;
        const protocol::SharedFolder copy = share;
        ensure_share(members, roots, flags, opener, copy);
        break;
      }
    }
  } else {
    // Must precede `remove_share`, which does not drop the selection itself for `Deselected`:
    // `process_pending_removals` holds back the folder of a share that is still selected.
    layout.selected.erase(id);
    share_sync::save_layout(roots);
    remove_share(members, roots, opener, id, ShareDropReason::Deselected);
  }
  publish_shares_view(flags, server, roots, opener);
}

bool check_before_cycle(MemberTable& members, RootLayouts& roots, const MemberOpener& opener,
                        const std::string& id) {
  opener.check_owner();
  const auto& layout = roots.shares_layout;
  if (!layout.folder_name) return true;
  const auto member = members.share_members.find(id);
  if (member == members.share_members.end()) return true;
  const std::vector<std::string> path = {*layout.folder_name, member->second.folder};
  auto found = find_folder(roots, path);
  // A folder that could not be looked at is no sign that the user deleted it: the cycle runs and
  // the engine reports what it finds.
  if (found || !found.error().gone()) return true;
  remove_share(members, roots, opener, id, ShareDropReason::FolderRemoved);
  return false;
}

void check_after_cycle(MemberTable& members, RootLayouts& roots, const MemberOpener& opener,
                       const std::string& id) {
  opener.check_owner();
  const auto member = members.share_members.find(id);
  if (member == members.share_members.end()) return;
  const engine::SyncState& state = member->second.engine.state();
  const auto* stopped = state.get_if<engine::SyncState::Stopped>();
  if (stopped != nullptr && stopped->reason.is<engine::StopReason::ShareRevoked>()) {
    // `state` and `stopped` point into the member destroyed here, so neither may be read
    // afterwards.
    remove_share(members, roots, opener, id, ShareDropReason::Revoked);
    return;
  }
  log_warn("condivisione " + id + " ferma: " + platform::render::to_text(state));
}

void publish_shares_view(const FleetFlags& flags, const ServerPicture& server,
                         const RootLayouts& roots, const MemberOpener& opener) {
  opener.check_owner();
  const auto& layout = roots.shares_layout;
  SharesView view;
  view.available = flags.shares_active.value_or(false);
  view.folder_name = layout.folder_name;
  if (layout.folder_name) {
    view.aside_folder = prefix_path(
        *layout.folder_name, layout.aside_name.value_or(roots.folder_names.shares_aside_folder));
  }
  if (server.server_shares) {
    for (const protocol::SharedFolder& share : *server.server_shares) {
      std::optional<std::string> folder;
      // An entry can exist before its folder has been made on disk, so a folder text here means
      // that a name was assigned, not that the share is open.
      if (const auto entry = layout.folders.find(share.id); entry != layout.folders.end()) {
        folder = share_folder_text(roots, entry->second.folder);
      }
      view.shares.push_back(ShareView{share.id, share.name, share.owner.display_name,
                                      share.shared_at, share.permissions.edit,
                                      layout.selected.contains(share.id), std::move(folder),
                                      share.size_bytes, share.file_count});
    }
  }
  opener.shared->with([&](SharedState& s) { s.shares = std::move(view); });
}

}  // namespace service::fleet::share_sync
