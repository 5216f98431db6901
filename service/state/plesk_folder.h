// The two operations on a former Plesk backup folder of the synced root: deleting it and moving
// it aside. Both act only on a real folder (never through a link) that carries this account's
// ".~sync-plesk-backup" marker, and do everything through the one descriptor the marker was
// read through, so nothing can be swapped in between the check and the change.
//
// A refused folder gives the PermissionDenied kind with kNoPleskMarkerText, which the fleet
// tells apart from a failed attempt; every other failure is the file-system error of its step.
// Runs on the fleet thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/fs/fs_error.h"
#include "platform/fs/name_policy.h"
#include "service/state/markers.h"

namespace service::state {

inline constexpr std::string_view kNoPleskMarkerText =
    "cartella senza il segno della cartella Backup Plesk";
inline constexpr std::string_view kBadFolderNameText = "nome della cartella non valido";

// Deletes `folder` with everything in it. A folder that is missing counts as deleted; any other
// failure to reach it is returned, so that the caller keeps the folder on its list.
[[nodiscard]] platform::FsResult<void> remove_plesk_folder(const std::string& folder,
                                                           const RootMarker& expected);

// Moves `folder` into `aside_parent` (created with its parents) under the first free name of
// "{name} ({suffix})", "{name} ({suffix}) (2)" ...; names compare in the policy's normalised
// form and the move never replaces anything. In the moved folder the marker and the staging
// folder go and nothing stays read-only. Gives the new name.
[[nodiscard]] platform::FsResult<std::string> set_plesk_folder_aside(
    const std::string& folder, const std::string& aside_parent, std::string_view suffix,
    const RootMarker& expected, platform::NamePolicy policy);

// Makes the tree of `folder` one its owner can delete: see platform::std_fs::clear_readonly_tree.
void clear_readonly_tree(const std::string& folder);

}  // namespace service::state
