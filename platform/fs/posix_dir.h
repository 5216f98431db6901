// Listing an open directory with getdents64 straight into a fixed buffer: no DIR stream, no
// allocation per entry, the names handed over as views valid only during the visit.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <string_view>

#include <dirent.h>
#include <unistd.h>

namespace platform::std_fs {

// Calls visit(name, d_type) for every entry of the directory open as `dir`, "." and ".."
// skipped, from the start of the directory whatever was read from `dir` before. Returns 0 or
// the errno of the failed read; `visit` returns false to stop early. The name's bytes are
// followed by a NUL, so name.data() may go straight to an *at system call.
template <typename Visit>
int for_each_entry(int dir, Visit&& visit) {
  if (::lseek(dir, 0, SEEK_SET) < 0) {
    return errno;
  }
  alignas(dirent64) std::array<char, 32 * 1024> buffer;
  for (;;) {
    ssize_t got = ::getdents64(dir, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (got == 0) {
      return 0;
    }
    for (ssize_t offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + offset);
      offset += entry->d_reclen;
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") {
        continue;
      }
      if (!visit(name, entry->d_type)) {
        return 0;
      }
    }
  }
}

}  // namespace platform::std_fs
