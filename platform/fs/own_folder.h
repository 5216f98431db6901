// The folders of the program's own under the configuration, data and cache homes: they hold the
// account's state, its key, its logs and the web view's data, so only their owner may list or
// enter them. A folder made here is 0700 whatever the umask (its missing parents too, as the XDG
// rules ask of the homes); one found open to others, made so by an older version or by a script
// before the program started, is narrowed to its owner's bits. A folder we did not make (another
// user's, or a link the user put at our name) is left exactly as it is and said so in the result,
// for the caller to log.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fs/fs_error.h"

namespace platform::std_fs {

enum class OwnFolder : std::uint8_t {
  Closed,    // made now, or found closed to group and others already
  Narrowed,  // found open to group or others: those bits are taken away
  Foreign,   // a link or another user's folder stands at the name: left as it is
};

// Makes the absolute folder `dir` and its missing parents owner-only, or narrows the existing
// `dir` (never a parent that was there: those are the user's). Fails when the folder cannot be
// made or something other than a folder (or a link to one) stands at the name.
[[nodiscard]] FsResult<OwnFolder> make_own_folder(const std::string& dir);

}  // namespace platform::std_fs
