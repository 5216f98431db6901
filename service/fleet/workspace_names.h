// How a workspace's local folder is named inside the workspaces folder. The name comes from the
// workspace's server name, made one valid folder name, and is numbered "{name} (2)", "(3)" ...
// while it is taken: by the archive folder, by the folder of another workspace (recorded or
// waiting to be archived), or by an entry of the workspaces folder that is not this workspace's
// own marked folder. A folder carrying this workspace's marker is its own and may be reused.
//
// Fleet thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/fs/name_policy.h"
#include "service/fleet/root_folders.h"

namespace service::fleet {

// The archive folder's name inside the workspaces folder: the layout's, else the default.
std::string archive_folder_name(const RootLayouts& roots);

// Where the copies a workspace member sets aside go: a folder of the member's own name inside
// the archive folder (the synced root joined with the workspaces folder, the archive folder and
// `folder`). Empty while there is no workspaces folder.
std::string workspace_archive_area(const RootLayouts& roots, std::string_view folder);

// The taken test for naming the folder of the workspace `id`, on normalised names. The
// workspaces folder is listed once, when the test is made.
std::function<bool(const std::string&)> workspace_name_taken(const RootLayouts& roots,
                                                             const platform::NamePolicy& names,
                                                             std::string_view id);

// The folder name for the workspace `id` called `server_name` on the server.
std::string workspace_folder_name(const RootLayouts& roots, const platform::NamePolicy& names,
                                  std::string_view id, std::string_view server_name);

}  // namespace service::fleet
