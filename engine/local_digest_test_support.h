// What the digest tests on one thread and on several share: a folder's files as the planner
// hands them to a ListedFileHasher, and the read-ahead it asks for after each.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "engine/local_digest.h"
#include "platform/fs/file_system.h"

namespace engine::local_digest_test_support {

// The files of `folder` in `fs` as a listing gives them, sorted by name, keyed by their place
// in that order; their paths go to `paths`, which must outlive the result.
inline std::vector<ListedFileHasher::Listed> listed_files(platform::FileSystem& fs,
                                                          const RelPath& folder,
                                                          std::vector<RelPath>& paths) {
  std::vector<platform::DirEntry> entries = fs.read_dir(folder).value();
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  paths.clear();
  paths.reserve(entries.size());
  std::vector<ListedFileHasher::Listed> out;
  for (const platform::DirEntry& entry : entries) {
    RelPath path = folder;
    path.push_back(entry.name);
    paths.push_back(std::move(path));
    out.push_back({.key = out.size(), .folder = 1, .path = &paths.back(), .meta = entry.meta});
  }
  return out;
}

// Hands `hasher` the files after `file`, from `next` on, as many as it takes: the planner's
// loop, which moves `next` past what it handed on.
inline void read_ahead_after(ListedFileHasher& hasher,
                             const std::vector<ListedFileHasher::Listed>& files, std::size_t& next,
                             const ListedFileHasher::Listed& file) {
  next = std::max(next, file.key + 1);
  const std::size_t room =
      std::min(hasher.read_ahead_room(file), files.size() - std::min(next, files.size()));
  if (room == 0) return;
  hasher.read_ahead(std::span(files).subspan(next, room));
  next += room;
}

}  // namespace engine::local_digest_test_support
