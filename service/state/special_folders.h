// The folders directly inside the synced root that belong to members other than the personal
// one (the workspaces folder, the shares folder, the Plesk backup folder and its aside and
// archive folders), and the name rules that keep the personal engine out of them.
//
// The personal member owns the synced root itself, so without these rules its engine would
// treat another member's folder as its own: upload what another engine downloaded, or download
// a remote folder of the same name into it. `SpecialFolderPolicy` answers every path that starts
// in such a folder as a reserved name, which the engine's scan, planner and conflict naming then
// leave alone.
//
// Names compare through the asking policy's normalize_name and then byte for byte: on Linux a
// name spelled in another Unicode form or letter case is another folder, under the macOS or
// Windows policy it may be the same one.
//
// `SpecialFolders` is shared (one `std::shared_ptr`) by the fleet, which alone writes it on its
// thread, and by the personal engine's name rules and file-system view, which read it from the
// engine's thread and its workers. Each operation takes the lock only for itself.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/name_policy.h"
#include "platform/fs/name_rules.h"

namespace service {

// The keys of the map, one per kind of folder.
namespace special_folder_key {
inline constexpr std::string_view kWorkspaces = "workspaces";
inline constexpr std::string_view kShared = "shared";
inline constexpr std::string_view kPlesk = "plesk";
inline constexpr std::string_view kPleskAside = "plesk_aside";
inline constexpr std::string_view kPleskArchive = "plesk_archive";
}  // namespace special_folder_key

class SpecialFolders {
 public:
  // The key's folder becomes `folder`, a name directly inside the synced root.
  void set(std::string_view key, std::string_view folder);
  // A key that is not set is no error.
  void remove(std::string_view key);
  // Whether `name` is the folder of any key, both compared in `policy`'s normal form.
  bool for_each(platform::NamePolicy policy, std::string_view name) const;

 private:
  static constexpr std::size_t kPlatforms = 3;

  void index_folders();

  mutable std::shared_mutex folders_mutex_;  // guards folders_ and normal_
  std::map<std::string, std::string, std::less<>> folders_;
  // Every folder's name in each platform's normal form, made again at each change: the question
  // is asked for every path the personal engine plans, the answer changes only with the layout.
  std::array<std::vector<std::string>, kPlatforms> normal_;
};

// The personal member's name rules: its platform's policy, and no path that starts in a special
// folder.
class SpecialFolderPolicy final : public platform::NameRules {
 public:
  SpecialFolderPolicy(platform::NamePolicy inner, std::shared_ptr<const SpecialFolders> folders);

  platform::NamePlatform platform() const override { return inner_.platform(); }
  std::optional<platform::NameIssue> validate_name(std::string_view name) const override {
    return inner_.validate_name(name);
  }
  // ReservedName for a path whose first component is a special folder, the folder itself
  // included; otherwise the inner policy's answer.
  std::optional<platform::NameIssue> check_path_length(
      std::size_t base, const platform::RelPath& path) const override;
  std::string normalize_name(std::string_view name) const override {
    return inner_.normalize_name(name);
  }
  bool is_os_junk(std::string_view name) const override { return inner_.is_os_junk(name); }
  std::size_t name_len(std::string_view name) const override { return inner_.name_len(name); }
  std::size_t path_limit() const override { return inner_.path_limit(); }

 private:
  platform::NamePolicy inner_;
  std::shared_ptr<const SpecialFolders> folders_;
};

}  // namespace service
