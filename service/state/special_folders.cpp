/*
 * Holds one folder name per key and answers whether a path's first component is one of them. A
 * change takes the lock exclusively, edits the map and rebuilds the normalized lists before
 * letting go, so a question under the shared lock scans one finished list and never the map. The
 * policy asks that question first and hands other paths to the inner policy.
 */
#include "service/state/special_folders.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/check.h"

namespace service {
namespace {

constexpr platform::NamePlatform kAllPlatforms[] = {
    platform::NamePlatform::Windows, platform::NamePlatform::MacOs, platform::NamePlatform::Linux};

std::size_t slot(platform::NamePlatform platform) { return static_cast<std::size_t>(platform); }

}  // namespace

void SpecialFolders::set(std::string_view key, std::string_view folder) {
  std::unique_lock lock(folders_mutex_);
  folders_.insert_or_assign(std::string(key), std::string(folder));
  index_folders();
}

void SpecialFolders::remove(std::string_view key) {
  std::unique_lock lock(folders_mutex_);
  if (auto found = folders_.find(key); found != folders_.end()) folders_.erase(found);
  index_folders();
}

// Runs with the exclusive lock already held by set() or remove(); taking it again here would
// deadlock.
void SpecialFolders::index_folders() {
  static_assert(std::size(kAllPlatforms) == kPlatforms);
  for (platform::NamePlatform p : kAllPlatforms) {
    std::vector<std::string>& normal = normal_[slot(p)];
    normal.clear();
    for (const auto& [key, folder] : folders_) {
      normal.push_back(platform::NamePolicy(p).normalize_name(folder));
    }
  }
}

bool SpecialFolders::for_each(platform::NamePolicy policy, std::string_view name) const {
  const std::size_t at = slot(policy.platform());
  // The enumerator's value is the index into normal_, so a value of 3 or more would read past the
  // array.
  CHECK(at < kPlatforms);
  // The Linux normal form is the name itself: no copy on the planner's path there.
  std::string normal;
  std::string_view wanted = name;
  if (policy.platform() != platform::NamePlatform::Linux) {
    // Done before locking, so the lock covers only the search. `wanted` views `normal`, which
    // therefore has to outlive that search.
    normal = policy.normalize_name(name);
    wanted = normal;
  }
  std::shared_lock lock(folders_mutex_);
  const std::vector<std::string>& folders = normal_[at];
  return std::find(folders.begin(), folders.end(), wanted) != folders.end();
}

SpecialFolderPolicy::SpecialFolderPolicy(platform::NamePolicy inner,
                                         std::shared_ptr<const SpecialFolders> folders)
    : inner_(inner), folders_(std::move(folders)) {
  CHECK(folders_ != nullptr);
}

std::optional<platform::NameIssue> SpecialFolderPolicy::check_path_length(
    std::size_t base, const platform::RelPath& path) const {
  // The root has no first component, so it has to be ruled out before front().
  if (!path.is_root() && folders_->for_each(inner_, path.components().front())) {
    return platform::NameIssue::reserved_name();
  }
  return inner_.check_path_length(base, path);
}

}  // namespace service
