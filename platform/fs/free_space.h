// How many bytes the current user may still write on the volume that holds a path: the blocks
// left to unprivileged users (statvfs's f_bavail, not f_bfree, which counts the blocks kept for
// the superuser) times the fragment size. Used before a large copy is brought down, so that a
// full disk is reported instead of being found half way.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fs/fs_error.h"

namespace platform {

// The free bytes of the volume holding `path` (any entry on it; a link is followed), or the
// system's error for the path. Saturates at the largest value instead of wrapping.
[[nodiscard]] FsResult<std::uint64_t> free_space(const std::string& path);

// The product of the two statvfs figures, saturating.
std::uint64_t available_bytes(std::uint64_t blocks_available, std::uint64_t fragment_size);

}  // namespace platform
