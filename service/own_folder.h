// The program's own folders under the configuration, data and cache homes, made or narrowed to
// their owner (platform::std_fs::make_own_folder), with what the user may want to know in the
// log, once a run for each folder: that it was open to others and no longer is, or that a folder
// we did not make (another user's, or a link the user put there) is left as it is.
#pragma once

#include <string>

#include "platform/fs/fs_error.h"

namespace service {

// Fails as the platform's make does: the folder cannot be made, or something other than a
// folder stands at the name. A folder left as it is counts as made.
[[nodiscard]] platform::FsResult<void> make_own_folder_logged(const std::string& dir);

}  // namespace service
