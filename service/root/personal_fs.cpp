/*
 * Filters in `read_dir_detailed` alone; `read_dir` takes the root's entries from there, so both
 * hide the same folders.
 */
#include "service/root/personal_fs.h"

#include <algorithm>
#include <utility>

#include "platform/check.h"

namespace service {

PersonalFs::PersonalFs(platform::StdFs fs, platform::NamePolicy policy,
                       std::shared_ptr<const SpecialFolders> folders)
    : fs_(std::move(fs)), policy_(policy), folders_(std::move(folders)) {
  // `is_special` follows the pointer without testing it, so a null one has to stop here.
  CHECK(folders_ != nullptr);
}

platform::FsResult<std::vector<platform::DirEntry>> PersonalFs::read_dir(
    const platform::RelPath& path) {
  if (!path.is_root()) return fs_.read_dir(path);
  auto listing = read_dir_detailed(path);
  if (!listing) return std::unexpected(std::move(listing.error()));
  return std::move(listing->entries);
}

platform::FsResult<platform::DirListing> PersonalFs::read_dir_detailed(
    const platform::RelPath& path) {
  auto listing = fs_.read_dir_detailed(path);
  if (!listing || !path.is_root()) return listing;
  std::erase_if(listing->entries,
                [&](const platform::DirEntry& entry) { return is_special(entry.name); });
  // A link that bears a special name is hidden as well, not reported among the links of the root.
  std::erase_if(listing->links, [&](const std::string& name) { return is_special(name); });
  return listing;
}

}  // namespace service
