/*
 * Reads the folders of the synced root through open descriptors, from a folder down to its entries
 * and their markers. visit_entries lists a folder and hands its names to a callback;
 * collect_dir_entries uses it to find an account's folders and member_name_taken to gather names
 * in use. collect_names_from_dir lists without looking into the entries and feeds
 * free_folder_name_in. The name tests work on normalised names from one listing, so they describe
 * the folder at that moment only.
 */
#include "service/state/folder_scan.h"

#include <algorithm>
#include <cerrno>
#include <expected>
#include <set>
#include <utility>

#include <fcntl.h>

#include "platform/fs/posix_dir.h"
#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_stat.h"
#include "platform/fs/posix_walk.h"
#include "platform/fs/tree_walk.h"
#include "platform/fs/whole_file.h"
#include "platform/text/unicode.h"
#include "service/state/folder_names.h"

namespace service::state {
using platform::std_fs::UniqueFd;

namespace {

// Whether the entry `name` of the holding folder open as `dir` keeps a folder name from being
// used: anything but a real directory does, and so does a directory whose marker is missing or
// holds another id.
bool entry_takes_name(int dir, const std::string& name, const platform::std_fs::MountKey& mount,
                      std::string_view marker, std::string_view own_id) {
  const auto st = platform::std_fs::stat_at(dir, name.c_str());
  if (!st) return false;  // gone since the listing
  if (platform::std_fs::classify(*st, mount) != platform::std_fs::EntryType::Dir) return true;
  // The marker is read through the folder's own descriptor, never through a link.
  const auto folder = platform::std_fs::open_dir_at(dir, name.c_str(), mount);
  // Also true when the folder cannot be opened. A folder that already carries own_id leaves its
  // name free, so a member can get its own folder back.
  return !folder || read_text_marker_at(folder->get(), marker) != own_id;
}

// Lists `folder` (never through a link) and hands each entry whose name is valid UTF-8 to
// `visit`, with the open folder and its mount; a folder that cannot be opened visits nothing.
template <typename Visit>
void visit_entries(const std::string& folder, Visit visit) {
  const UniqueFd dir = open_folder(folder);
  if (!dir.valid()) return;
  // The folder's own mount is the reference its entries are compared with, which is how a mount
  // point inside it is told apart.
  const auto self = platform::std_fs::stat_at(dir.get(), "");
  if (!self) return;
  const platform::std_fs::MountKey mount = platform::std_fs::mount_key(*self);
  std::vector<std::string> names;
  platform::std_fs::for_each_entry(dir.get(), [&](std::string_view name, unsigned char) {
    if (auto text = entry_name(name)) names.push_back(std::move(*text));
    return true;
  });
  // Runs after the listing is complete, so visit opens and reads entries only once the names are
  // gathered.
  for (const std::string& name : names) visit(dir.get(), mount, name);
}

}  // namespace

UniqueFd open_folder(const std::string& folder) {
  // O_DIRECTORY makes the open fail on anything but a directory, and O_CLOEXEC keeps the
  // descriptor out of programs started with exec. A failure gives -1, which callers meet through
  // valid().
  return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::optional<std::string> entry_name(std::string_view bytes) {
  if (!platform::unicode::is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::vector<std::string> collect_dir_entries(const std::string& folder,
                                             std::string_view marker_name,
                                             const RootMarker& account) {
  std::vector<std::string> found;
  visit_entries(folder,
                [&](int dir, const platform::std_fs::MountKey& mount, const std::string& name) {
                  // The marker is read through the subfolder's own descriptor: a folder swapped for
                  // a link after the listing is refused here, never read through.
                  const auto sub = platform::std_fs::open_dir_at(dir, name.c_str(), mount);
                  if (sub && RootMarker::read_at(sub->get(), marker_name) == account)
                    found.push_back(name);
                });
  return found;
}

std::optional<std::string> list_subfolders(const std::string& folder, const RootMarker& account,
                                           std::string_view marker_name) {
  const std::vector<std::string> names = collect_dir_entries(folder, marker_name, account);
  // min_element of an empty list gives the end iterator, which must not be dereferenced.
  if (names.empty()) return std::nullopt;
  // Taking the smallest makes the choice independent of listing order when several folders carry
  // the marker: "Spazi" wins over "Spazi (2)".
  return *std::min_element(names.begin(), names.end());
}

std::vector<std::string> collect_names_from_dir(platform::NamePolicy policy,
                                                const std::string& folder) {
  std::vector<std::string> names;
  const UniqueFd dir = open_folder(folder);
  if (!dir.valid()) return names;
  platform::std_fs::for_each_entry(dir.get(), [&](std::string_view name, unsigned char) {
    if (auto text = entry_name(name)) names.push_back(policy.normalize_name(*text));
    return true;
  });
  return names;
}

std::string free_folder_name_in(platform::NamePolicy policy, const std::string& parent,
                                std::string_view base, std::string_view label) {
  // Listed once: the base and the numbered candidates are tested against this same set, without
  // reading the folder again.
  const std::vector<std::string> listed = collect_names_from_dir(policy, parent);
  const std::set<std::string> names(listed.begin(), listed.end());
  if (!names.contains(policy.normalize_name(base))) return std::string(base);
  std::string labelled(base);
  labelled += " (";
  labelled += label;
  labelled += ')';
  return unique_folder_name(
      policy, labelled, [&](const std::string& candidate) { return names.contains(candidate); });
}

std::function<bool(const std::string&)> member_name_taken(platform::NamePolicy policy,
                                                          const std::string& synced_root,
                                                          const MemberFolderClaims& claims) {
  std::set<std::string, std::less<>> taken;
  taken.insert(policy.normalize_name(claims.companion));
  for (const std::string& other : claims.others) taken.insert(policy.normalize_name(other));
  // Without a holder there is no folder to list, and only the companion and the others count.
  if (claims.holder) {
    visit_entries(platform::std_fs::path_in(synced_root, *claims.holder),
                  [&](int dir, const platform::std_fs::MountKey& mount, const std::string& name) {
                    if (entry_takes_name(dir, name, mount, claims.marker, claims.own_id)) {
                      taken.insert(policy.normalize_name(name));
                    }
                  });
  }
  // The set moves into the returned function, which stays usable after claims is gone. It expects
  // normalised candidates, the form unique_folder_name passes.
  return [taken = std::move(taken)](const std::string& candidate) {
    return taken.contains(candidate);
  };
}

std::uint64_t tree_size(const std::string& folder) {
  const UniqueFd dir = open_folder(folder);
  // The same result as for an empty folder, so a caller cannot tell the two apart.
  if (!dir.valid()) return 0;
  std::uint64_t total = 0;
  platform::std_fs::walk_tree(dir.get(),
                              {.enter =
                                   [&](const platform::std_fs::TreeEntry& entry) {
                                     if (entry.type == platform::std_fs::EntryType::File) {
                                       // stx_size is the length of the file, not the disk space it
                                       // uses, so a sparse file counts in full.
                                       total += entry.stat.stx_size;
                                     }
                                     return true;
                                   },
                               .leave = {}});
  return total;
}

}  // namespace service::state
