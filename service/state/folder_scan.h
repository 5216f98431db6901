// What the fleet learns from the folders of the synced root: which subfolder carries an
// account's marker, the names a folder already holds, a free name for a new folder, and how big
// a folder tree is. None of these follows anything: a symbolic link, a special file or a mount
// point inside a folder is not a real folder, is never entered and counts 0. Names that are not
// valid UTF-8 are skipped. A folder that cannot be listed counts as empty. Nothing is reported
// as an error, and nothing reserves a name until the caller creates the folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/name_policy.h"
#include "platform/fs/posix_fd.h"
#include "service/state/markers.h"

namespace service::state {

// `folder` opened as a directory; its last component is never followed. Invalid on failure.
platform::std_fs::UniqueFd open_folder(const std::string& folder);

// The entry name as text; none when it is not valid UTF-8.
std::optional<std::string> entry_name(std::string_view bytes);

// The names of the real subfolders of `folder` whose marker file `marker_name` holds a
// `RootMarker` equal to `account`, in listing order.
std::vector<std::string> collect_dir_entries(const std::string& folder,
                                             std::string_view marker_name,
                                             const RootMarker& account);

// The first of those names in byte order.
std::optional<std::string> list_subfolders(const std::string& folder, const RootMarker& account,
                                           std::string_view marker_name);

// The normalised names of every entry of `folder`, files and folders alike, in listing order.
std::vector<std::string> collect_names_from_dir(platform::NamePolicy policy,
                                                const std::string& folder);
// The same; the fleet keeps its policy apart for moving folders aside.
inline std::vector<std::string> collect_names_for_aside(platform::NamePolicy policy,
                                                        const std::string& folder) {
  return collect_names_from_dir(policy, folder);
}

// `base` when no entry of `parent` has its normalised name, else the first free of
// "{base} ({label})", "{base} ({label}) (2)" ...
std::string free_folder_name_in(platform::NamePolicy policy, const std::string& parent,
                                std::string_view base, std::string_view label);

// What keeps a name from being given to the local folder of the member `own_id` inside the
// folder that holds its kind of members (the workspaces or the shares folder).
struct MemberFolderClaims {
  std::string own_id;
  // The folder beside the members that takes their left-over copies (archive or aside folder),
  // even before it exists.
  std::string companion;
  // The folders the layout gives the other members and the queued folders of other members.
  std::vector<std::string> others;
  // The holding folder directly inside the synced root; none while it has no name.
  std::optional<std::string> holder;
  // The plain-text marker that names a member folder's id.
  std::string_view marker;
};

// The taken test on normalised names: the companion, every name in `others`, and every entry of
// the holding folder inside `synced_root` that is not a real folder or whose marker is missing
// or holds another id. The holding folder is listed now, once (a folder that cannot be listed
// adds nothing); nothing is reserved.
std::function<bool(const std::string&)> member_name_taken(platform::NamePolicy policy,
                                                          const std::string& synced_root,
                                                          const MemberFolderClaims& claims);

// The sum of the sizes of the regular files below `folder`, entering real subfolders only.
std::uint64_t tree_size(const std::string& folder);

}  // namespace service::state
