// Where a folder really is: the path the kernel gives an open descriptor, every link on the way
// resolved. The service binds an account to this path, so the same folder reached through a
// linked home folder or through its real place keeps one state folder.
#pragma once

#include <expected>
#include <string>

namespace platform::std_fs {

// The path of the open `fd` as the kernel reports it (/proc/self/fd/N). The errno on failure.
std::expected<std::string, int> path_of(int fd);

// The canonical path of the folder at `path`: opened as O_PATH|O_DIRECTORY, which follows links
// but reads nothing and never blocks, whatever stands at the name. The errno on failure
// (ENOENT when missing, ENOTDIR for a file or a FIFO).
std::expected<std::string, int> canonical_folder(const std::string& path);

}  // namespace platform::std_fs
