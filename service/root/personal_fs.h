// The personal member's view of the synced root: the root's own file system, except that a
// listing of the root itself leaves out the folders that belong to the other members (the
// workspaces, shares and Plesk backup folders named in `SpecialFolders`), so that the personal
// engine never takes them for its own. Everything else, listings one level down and every path
// inside a special folder included, goes to the wrapped `StdFs` unchanged, errors too; keeping
// the engine out of those paths is the work of its `SpecialFolderPolicy`.
//
// Names compare after the policy's normalize_name and then byte for byte (on Linux a name in
// another Unicode form or letter case is another folder). What is hidden follows the fleet's
// changes to `SpecialFolders` from the next name tested on.
//
// Thread safety: as `StdFs`; it keeps no state of its own, and each name test takes the special
// folders' read lock for itself.
#pragma once

#include <memory>

#include "platform/fs/name_policy.h"
#include "platform/fs/std_fs.h"
#include "service/state/special_folders.h"

namespace service {

class PersonalFs final : public platform::FileSystem {
 public:
  PersonalFs(platform::StdFs fs, platform::NamePolicy policy,
             std::shared_ptr<const SpecialFolders> folders);

  platform::FsResult<std::vector<platform::DirEntry>> read_dir(
      const platform::RelPath& path) override;
  platform::FsResult<platform::DirListing> read_dir_detailed(
      const platform::RelPath& path) override;
  platform::FsResult<std::optional<platform::FsMeta>> metadata(
      const platform::RelPath& path) override {
    return fs_.metadata(path);
  }
  platform::FsResult<std::vector<std::uint8_t>> read_at(const platform::RelPath& path,
                                                        std::uint64_t offset,
                                                        std::uint64_t length) override {
    return fs_.read_at(path, offset, length);
  }
  platform::FsResult<std::unique_ptr<platform::FolderReader>> open_folder(
      const platform::RelPath& path) override {
    return fs_.open_folder(path);
  }
  platform::FsResult<void> create_new_file(const platform::RelPath& path) override {
    return fs_.create_new_file(path);
  }
  platform::FsResult<void> append_file(const platform::RelPath& path,
                                       std::span<const std::uint8_t> bytes) override {
    return fs_.append_file(path, bytes);
  }
  platform::FsResult<void> sync_file(const platform::RelPath& path) override {
    return fs_.sync_file(path);
  }
  platform::FsResult<void> create_dir(const platform::RelPath& path) override {
    return fs_.create_dir(path);
  }
  platform::FsResult<void> rename(const platform::RelPath& from,
                                  const platform::RelPath& to) override {
    return fs_.rename(from, to);
  }
  platform::FsResult<void> place_staged(const platform::RelPath& from,
                                        const platform::RelPath& to) override {
    return fs_.place_staged(from, to);
  }
  platform::FsResult<void> remove_file(const platform::RelPath& path) override {
    return fs_.remove_file(path);
  }
  platform::FsResult<void> remove_dir(const platform::RelPath& path) override {
    return fs_.remove_dir(path);
  }
  platform::FsResult<void> delete_to_trash(const platform::RelPath& path) override {
    return fs_.delete_to_trash(path);
  }
  platform::FsResult<void> set_readonly(const platform::RelPath& path, bool readonly) override {
    return fs_.set_readonly(path, readonly);
  }
  platform::FsResult<std::string> set_aside(const platform::RelPath& path) override {
    return fs_.set_aside(path);
  }
  std::size_t root_len() const override { return fs_.root_len(); }
  std::string root_text() const override { return fs_.root_text(); }

 private:
  bool is_special(std::string_view name) const { return folders_->for_each(policy_, name); }

  platform::StdFs fs_;
  platform::NamePolicy policy_;
  std::shared_ptr<const SpecialFolders> folders_;
};

}  // namespace service
