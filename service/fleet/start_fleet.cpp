/*
 * Builds the FleetContext in three stages: settle the saved layouts, open the personal engine,
 * then fill and publish the context. The layouts come first because the special folders, the
 * archive path and the engine's file system and name policy are built from them. FleetStart is
 * only read or copied while the engine opens and is moved from at the end, so each step that needs
 * one of its paths or settings stands before those moves. Both error returns come before the
 * context exists and before any view is published.
 */
#include "service/fleet/start_fleet.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include <unistd.h>

#include "engine/cross_move_board.h"
#include "platform/check.h"
#include "platform/fs/std_fs.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/member_recipe.h"
#include "service/fleet/member_sink.h"
#include "service/fleet/member_status.h"
#include "service/fleet/members.h"
#include "service/fleet/plesk_sync/plesk_member.h"
#include "service/fleet/selection.h"
#include "service/fleet/share_sync/share_list.h"
#include "service/logfile.h"
#include "service/root/personal_fs.h"
#include "service/state/folder_scan.h"

namespace service::fleet {
namespace {

// Saves at start-up are best effort: the layout in memory holds the change, and the next save
// writes it whole.
template <typename L>
void save_quietly(const L& layout, const std::string& state_folder) {
  (void)L::save(layout, state_folder);
}

// A layout that names no folder for its members adopts the folder directly in the synced root
// that carries this account's `marker`, with `companion` (the folder's archive or aside name)
// given its default when unset.
template <typename L>
void recognise_folder(L& layout, std::optional<std::string> L::*companion,
                      const std::string& companion_default, std::string_view marker,
                      std::string_view line, const FleetStart& start) {
  // A folder already named in the layout wins: there is no scan, no log line and no save, so later
  // starts pass straight through.
  if (layout.folder_name) return;
  auto found = state::list_subfolders(start.local_root, start.owner, marker);
  if (!found) return;
  log_info(std::string(line) + *found);
  layout.folder_name = *found;
  // Only an unset companion gets the default. A name already kept in the layout survives the
  // adoption of a new folder.
  if (!(layout.*companion)) layout.*companion = companion_default;
  save_quietly(layout, start.account_dir);
}

void migrate_selection(state::Layout& layout, const std::string& state_folder) {
  // False means there was nothing to migrate, so the layout is neither logged nor written again.
  // For example, folders w1 and w2 with w2 excluded become the selection {w1}, and the line logs
  // 1.
  if (!layout.migrate_selection_v16()) return;
  log_info("spazi di lavoro: sincronizzati quelli già sul PC (" +
           std::to_string(layout.selected.size()) + ")");
  save_quietly(layout, state_folder);
}

// The Plesk backup copy's folder recognised by its marker, and the one-time step that made the
// copy excluded unless the user chooses it: a copy already being synchronised goes on until the
// user answers whether to keep it.
void recognise_and_migrate_plesk(state::PleskLayout& layout, const FleetStart& start) {
  // A name held in pending_removal blocks adoption, so a copy waiting to be removed is not taken
  // back because its marker is still in the root.
  if (!layout.folder_name && !layout.pending_removal) {
    if (auto found = state::list_subfolders(start.local_root, start.owner, state::kPleskMarker)) {
      log_info("cartella Backup Plesk riconosciuta: " + *found);
      layout.folder_name = *found;
      save_quietly(layout, start.account_dir);
    }
  }
  // Any version but 0 ends here, which makes the decision below a one-time one. The adoption above
  // has to run first: a folder recognised just now, with deselected still false, counts as a copy
  // in use.
  if (layout.version != 0) return;
  constexpr std::string_view kAsk =
      "cartella Backup Plesk: dalla 1.4.0 esclusa di default, si chiede se continuare";
  std::string_view message;
  // A named folder with deselected false sets ask_continue and leaves deselected false, so the
  // copy goes on. No folder, or one already deselected, ends with deselected true.
  if (layout.folder_name && !layout.deselected) {
    layout.ask_continue = true;
    message = kAsk;
  } else {
    layout.deselected = true;
    message = layout.ask_continue ? kAsk : "cartella Backup Plesk: esclusa di default (1.4.0)";
  }
  layout.version = 1;
  log_info(message);
  save_quietly(layout, start.account_dir);
}

// The folder in use takes the kPlesk key; only without one does the name pending removal take it,
// so that folder stays special until it is gone. Names that are unset add no entry.
std::shared_ptr<SpecialFolders> special_folders_of(const state::Layout& layout,
                                                   const state::SharesLayout& shares,
                                                   const state::PleskLayout& plesk) {
  auto folders = std::make_shared<SpecialFolders>();
  if (plesk.folder_name) {
    folders->set(special_folder_key::kPlesk, *plesk.folder_name);
  } else if (plesk.pending_removal) {
    folders->set(special_folder_key::kPlesk, *plesk.pending_removal);
  }
  if (plesk.aside_name) folders->set(special_folder_key::kPleskAside, *plesk.aside_name);
  if (plesk.archive_name) folders->set(special_folder_key::kPleskArchive, *plesk.archive_name);
  if (layout.folder_name) folders->set(special_folder_key::kWorkspaces, *layout.folder_name);
  if (shares.folder_name) folders->set(special_folder_key::kShared, *shares.folder_name);
  return folders;
}

// The link itself is looked at, not its target, so a dangling link counts as present. The
// error_code overload keeps this from throwing; a failure other than "not found" gives another
// type and also counts as present.
bool marker_exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() !=
         std::filesystem::file_type::not_found;
}

}  // namespace

std::optional<std::string> first_choice_marker_path(const std::string& state_folder) {
  std::filesystem::path folder = std::filesystem::path(state_folder).lexically_normal();
  // A trailing slash leaves an empty last component. Without this step "/dati/stati/conto/" would
  // spend one parent_path on the slash and end one level too low.
  if (!folder.has_filename()) folder = folder.parent_path();
  const std::filesystem::path one = folder.parent_path();
  // The parent of a bare relative name is empty, and the parent of "/" is "/" itself. Both tests
  // are needed to notice that the ancestors have run out.
  if (one.empty() || one == folder) return std::nullopt;
  const std::filesystem::path two = one.parent_path();
  if (two.empty() || two == one) return std::nullopt;
  return (two / kFirstChoiceFile).string();
}

std::expected<FleetContext, ServiceErrorView> start_fleet(FleetStart start) {
  CHECK(start.api && start.shared, "the fleet starts with the account's client and shared state");
  CHECK(start.environment.new_clock && start.environment.loop_clock && start.environment.free_space,
        "the fleet starts with its whole environment");

  state::Layout layout = state::Layout::load(start.account_dir);
  recognise_folder(layout, &state::Layout::archive_name, start.folder_names.archived_folder,
                   state::kWorkspacesMarker, "cartella degli spazi riconosciuta: ", start);
  migrate_selection(layout, start.account_dir);
  state::SharesLayout shares = state::SharesLayout::load(start.account_dir);
  recognise_folder(shares, &state::SharesLayout::aside_name, start.folder_names.shares_aside_folder,
                   state::kSharedMarker, "cartella delle condivise riconosciuta: ", start);
  state::PleskLayout plesk = state::PleskLayout::load(start.account_dir);
  recognise_and_migrate_plesk(plesk, start);

  const platform::NamePolicy names(platform::NamePlatform::Linux);
  // Chosen once and saved at once, since the answer depends on what is in the root today. From
  // here on archive_name is set, which the path of the local copies relies on.
  if (!plesk.archive_name) {
    plesk.archive_name = state::free_folder_name_in(
        names, start.local_root, start.folder_names.archived_folder, start.folder_names.app_name);
    save_quietly(plesk, start.account_dir);
  }
  auto special = special_folders_of(layout, shares, plesk);

  // This check stands before any engine is opened, so an unusable root leaves no personal store
  // behind.
  auto root_fs = platform::StdFs::new_(start.local_root);
  if (!root_fs) return std::unexpected(ServiceErrorView::of(ServiceErrorKind::LocalFolder));
  // Local copies the personal engine sets aside go to the folder the personal engine never
  // lists, being a special folder.
  root_fs->set_local_copies_dir(
      (std::filesystem::path(start.local_root) / *plesk.archive_name).string());

  auto board = std::make_shared<engine::CrossMoveBoard>();
  MemberSink::Member member{std::string(kPersonalKey), start.local_root, std::nullopt,
                            std::nullopt};
  // The file system and the name policy get the same SpecialFolders object, which the context
  // keeps too, so all three work from one set of names. The engine configuration is copied here
  // because the context needs it again below.
  MemberRecipe recipe{
      .db_path = start.database,
      .fs = std::make_unique<PersonalFs>(std::move(*root_fs), names, special),
      .names = std::make_shared<SpecialFolderPolicy>(names, special),
      .client = start.api,
      .sink = std::make_unique<MemberSink>(std::move(member), start.shared, start.events),
      .config = start.engine,
  };
  auto opened = open_member_engine(std::move(recipe), start.environment);
  if (!opened) return std::unexpected(ServiceErrorView::of(ServiceErrorKind::Internal));

  FleetContext fleet(std::move(*opened));
  // The account kind is not known yet: deletions over the threshold wait for the user.
  install_protection(fleet.members.personal, start.protection, AccountKind::Unknown,
                     MemberKind::Personal, "");
  // The engine and the context refer to one board; the context keeps it as cross_moves.
  fleet.members.personal.set_cross_move_board(std::string(kPersonalKey), board);

  fleet.first_choice_marker = first_choice_marker_path(start.account_dir);
  bool first_choice = false;
  if (fleet.first_choice_marker && marker_exists(*fleet.first_choice_marker)) {
    // The marker counts only while the base is empty. Once the base has rows, something was
    // synchronised earlier, so the marker is deleted and no hold is set.
    auto empty = fleet.members.personal.base_is_empty();
    if (empty && *empty) {
      log_info("prima scelta delle cartelle: niente sul PC finché l'utente non sceglie");
      first_choice = true;
    } else {
      ::unlink(fleet.first_choice_marker->c_str());
    }
  }
  // Set in both cases, so the engine, the shared state and the context's flags all carry the same
  // answer.
  fleet.members.personal.set_first_choice_hold(first_choice);
  start.shared->with([&](SharedState& s) { s.first_choice = first_choice; });
  (void)fleet.members.personal.forget_cursor();

  fleet.ransomware = state::RansomwareCache::load(start.account_dir);
  // The moves begin here. The marker path and the ransomware cache were read from account_dir
  // above and could not be read after it has been moved.
  fleet.engine_config = std::move(start.engine);
  fleet.server.server_info = std::move(start.server_info);
  fleet.roots.synced_root = std::move(start.local_root);
  fleet.roots.state_folder = std::move(start.account_dir);
  fleet.personal_db = std::move(start.database);
  fleet.roots.folder_names = std::move(start.folder_names);
  fleet.account = std::move(start.owner);
  fleet.protection = std::move(start.protection);
  fleet.environment = std::move(start.environment);
  fleet.roots.layout = std::move(layout);
  fleet.roots.shares_layout = std::move(shares);
  fleet.roots.plesk_layout = std::move(plesk);
  fleet.special_folders = std::move(special);
  fleet.cross_moves = std::move(board);
  fleet.names = names;
  fleet.client = std::move(start.api);
  fleet.shared = std::move(start.shared);
  fleet.events = std::move(start.events);
  fleet.flags.first_choice = first_choice;

  // The views are built from the context's own flags, server data and roots, so publishing has to
  // wait until the layouts have been moved in.
  publish_workspace_view(fleet.flags, fleet.server, fleet.roots, fleet.opener());
  share_sync::publish_shares_view(fleet.flags, fleet.server, fleet.roots, fleet.opener());
  plesk_sync::publish_view(fleet.flags, fleet.server, fleet.roots, fleet.opener());
  publish_selection(fleet);
  return fleet;
}

}  // namespace service::fleet
