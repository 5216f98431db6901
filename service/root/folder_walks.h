// The walks the service makes over a synced root on the disk itself, not through an engine's
// file system: whether a folder holds anything of the user's, which files lie below a folder
// (for the fleet), and the removal of the service's markers at sign-out.
//
// None of them follows anything below the folder it is given: folders are entered from the
// descriptor of the one above, and a symbolic link, a special file or a mount point is what
// the walks treat as a link. The folder itself is opened through its path, a link there
// followed, as the engine's file system does with its root.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/rel_path.h"

namespace service {

// True when the folder holds nothing but what the program or the operating system put there:
// names beginning ".~sync-" (a ".~sync-staging" folder only when it holds nothing but "dl-"
// downloads) and the desktop's own files ("desktop.ini", ".localized", ".DS_Store",
// "Thumbs.db"), compared in lower case. A folder that cannot be listed counts as empty; a name
// that is not valid UTF-8 counts as content, since emptiness is what lets a root change hands.
bool folder_is_empty(const std::string& folder);

// Answers whether a file name may be listed; a refusal stops the scan.
using ScanNameFilter = std::function<bool(std::string_view name)>;

// Appends the path of every file below `folder`, pre-order, each as `components` followed by
// its path below the folder. Names of six or more characters beginning ".~sync" (files and
// folders) and names that are not valid UTF-8 are skipped. A link, a subfolder that exists but
// cannot be listed, and a name the filter refuses stop the scan; the paths appended until then
// stay. Answers true when the scan stopped; a folder that cannot be listed stops it when it
// exists, and gives false with nothing appended when it does not.
bool scan_tree(const ScanNameFilter& filter, const std::string& folder,
               std::vector<platform::RelPath>& out, const std::vector<std::string>& components);

// Deletes the regular files named like the service's six markers from the folder and from its
// folders down to depth 2 (`depth` is the folder's own, 0 for the synced root), never entering
// a ".~sync-" folder. Failures are ignored.
void remove_markers(const std::string& folder, std::size_t depth);

}  // namespace service
