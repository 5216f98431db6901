/*
 * Inspects and cleans a synced folder directly on disk. Each of the three entry points opens the
 * root by path and works from its descriptor: the emptiness check reads one level, plus the inside
 * of a staging folder, while the scan and the marker removal hand callbacks to the shared tree
 * walker, whose answers Go, Skip and Stop steer it. Letter case matters: the emptiness check
 * lowers names before comparing, the other two compare them as they are on disk.
 */
#include "service/root/folder_walks.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/local_scan.h"
#include "platform/fs/posix_dir.h"
#include "platform/fs/posix_stat.h"
#include "platform/fs/posix_walk.h"
#include "platform/fs/tree_walk.h"
#include "platform/text/unicode.h"
#include "service/state/markers.h"

namespace service {
namespace {

namespace std_fs = platform::std_fs;

// The trailing dash separates this prefix from the scan's: ".~sync" and ".~synced.txt" are skipped
// by scan_tree, but count as content in folder_is_empty.
constexpr std::string_view kServicePrefix = ".~sync-";
constexpr std::string_view kScanSkipPrefix = ".~sync";
constexpr std::string_view kDownloadPrefix = "dl-";
// Kept in lower case because they are compared with a lowered name; an entry with a capital letter
// would never match.
constexpr std::array<std::string_view, 4> kDesktopFiles{"desktop.ini", ".localized", ".ds_store",
                                                        "thumbs.db"};
constexpr std::array<std::string_view, 6> kMarkerNames{
    state::kOwnerMarker,     state::kShareMarker,      state::kSharedMarker,
    state::kWorkspaceMarker, state::kWorkspacesMarker, state::kPleskMarker};
// Depth of the deepest folder whose markers are removed, the synced root being 0.
constexpr std::size_t kMarkerDepth = 2;

// The names in the folder open as `dir` whose entries can be read, with their types; false
// when the folder could not be listed at all.
struct Listed {
  std::string name;
  std_fs::EntryType type;
};

bool list_folder(int dir, const std_fs::MountKey& mount, std::vector<Listed>& out) {
  std::vector<std::string> names;
  const int err = std_fs::for_each_entry(dir, [&](std::string_view name, unsigned char) {
    names.emplace_back(name);
    return true;
  });
  // A listing that breaks off after some names still counts, with the names read so far; an empty
  // folder gives no error and so returns true with nothing added.
  if (err != 0 && names.empty()) return false;
  for (std::string& name : names) {
    auto st = std_fs::stat_at(dir, name.c_str());
    // An entry that cannot be examined, for instance because it vanished after the listing, is
    // left out and so does not make a folder count as non-empty.
    if (!st) continue;
    out.push_back({std::move(name), std_fs::classify(*st, mount)});
  }
  return true;
}

// A staging folder is the program's own while it holds downloads only.
bool staging_is_ignorable(int dir, const std::string& name, const std_fs::MountKey& mount) {
  auto staging = std_fs::open_dir_at(dir, name.c_str(), mount);
  // This also covers a plain file with the staging name, which cannot be opened as a folder.
  if (!staging) return true;
  std::vector<Listed> inside;
  if (!list_folder(staging->get(), mount, inside)) return true;
  return std::all_of(inside.begin(), inside.end(), [](const Listed& entry) {
    return entry.name.starts_with(kDownloadPrefix) && platform::unicode::is_valid_utf8(entry.name);
  });
}

}  // namespace

bool folder_is_empty(const std::string& folder) {
  auto root = std_fs::open_root(folder);
  if (!root) return true;
  std::vector<Listed> entries;
  if (!list_folder(root->fd.get(), root->mount, entries)) return true;
  for (const Listed& entry : entries) {
    if (!platform::unicode::is_valid_utf8(entry.name)) return false;
    const std::string lower = platform::unicode::to_lower(entry.name);
    // Tested before the general prefix, which the staging name also has: the other way round, a
    // user's file inside the staging folder would go unnoticed. The folder is opened by its name
    // on disk, since the lowered one may not exist.
    if (lower == engine::kStagingFolderName) {
      if (!staging_is_ignorable(root->fd.get(), entry.name, root->mount)) return false;
      continue;
    }
    if (lower.starts_with(kServicePrefix)) continue;
    if (std::find(kDesktopFiles.begin(), kDesktopFiles.end(), lower) != kDesktopFiles.end()) {
      continue;
    }
    return false;
  }
  return true;
}

bool scan_tree(const ScanNameFilter& filter, const std::string& folder,
               std::vector<platform::RelPath>& out, const std::vector<std::string>& components) {
  auto root = std_fs::open_root(folder);
  if (!root) {
    // Tells a missing folder, which has nothing to list, from one that exists but cannot be
    // opened, such as a regular file given as the root.
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0;
  }
  std::vector<std::string> path = components;
  const std::size_t base = components.size();
  const std_fs::TreeWalkResult walked = std_fs::walk_tree_stoppable(
      root->fd.get(),
      {.enter =
           [&](const std_fs::TreeEntry& entry) {
             // Comes before the link test, so that a link with the service's prefix is skipped and
             // does not stop the scan.
             if (entry.name.starts_with(kScanSkipPrefix)) return std_fs::TreeStep::Skip;
             if (!platform::unicode::is_valid_utf8(entry.name)) return std_fs::TreeStep::Skip;
             if (entry.type == std_fs::EntryType::Link) return std_fs::TreeStep::Stop;
             // Drops the folders of subtrees already finished. With components Spazi and Uno, base
             // is 2; at b/c.txt the entry depth is 1, so path is cut to Spazi, Uno, b before the
             // file name is added.
             path.resize(base + entry.depth);
             if (entry.type == std_fs::EntryType::Dir) {
               path.emplace_back(entry.name);
               return std_fs::TreeStep::Go;
             }
             if (!filter(entry.name)) return std_fs::TreeStep::Stop;
             std::vector<std::string> file = path;
             file.emplace_back(entry.name);
             out.emplace_back(std::move(file));
             return std_fs::TreeStep::Go;
           },
       .leave = {},
       // A folder that vanished under the scan holds nothing; one that stays unreadable may
       // hold anything, and a partial list must not pass for the whole tree.
       .unlisted =
           [](int err) {
             return err == ENOENT || err == ENOTDIR ? std_fs::TreeStep::Go : std_fs::TreeStep::Stop;
           }});
  return walked.stopped;
}

void remove_markers(const std::string& folder, std::size_t depth) {
  auto root = std_fs::open_root(folder);
  if (!root) return;
  (void)std_fs::walk_tree_stoppable(
      root->fd.get(), {.enter =
                           [&](const std_fs::TreeEntry& entry) {
                             if (entry.type == std_fs::EntryType::File) {
                               // Only a regular file with an exact marker name is deleted,
                               // relative to the descriptor of its own folder.
                               if (S_ISREG(entry.stat.stx_mode) &&
                                   std::find(kMarkerNames.begin(), kMarkerNames.end(),
                                             entry.name) != kMarkerNames.end()) {
                                 (void)::unlinkat(entry.dir, entry.name.data(), 0);
                               }
                               return std_fs::TreeStep::Go;
                             }
                             // With depth 0, Spazi (entry depth 0) and Spazi/Uno (1) are entered,
                             // but Spazi/Uno/deep (2) is not. With depth 2 nothing is entered and
                             // just the given folder's own files are looked at.
                             const bool enter = entry.type == std_fs::EntryType::Dir &&
                                                depth + entry.depth < kMarkerDepth &&
                                                !entry.name.starts_with(kServicePrefix) &&
                                                platform::unicode::is_valid_utf8(entry.name);
                             return enter ? std_fs::TreeStep::Go : std_fs::TreeStep::Skip;
                           },
                       .leave = {},
                       .unlisted = {}});
}

}  // namespace service
