// A fleet on scratch folders whose account offers the Plesk backup folder, for the Plesk member's
// tests: the free space the member sees is the test's to set, the module is switched on from
// the model's own account answer, and a restart loads every layout again from disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/fs_error.h"
#include "service/fleet/fleet_context.h"
#include "service/notice_view.h"
#include "testing/harness/fleet_world.h"

namespace test_support {

class PleskWorld {
 public:
  using FleetContext = service::fleet::FleetContext;
  using NoticeView = service::NoticeView;

  PleskWorld();

  // The fleet started again on what the disk holds; the module is on, the personal member has
  // had its first good turn.
  FleetContext& restart();
  FleetContext& fleet() { return *fleet_; }
  FleetWorld& world() { return w_; }

  // What the free-space seam answers from now on.
  void set_free(platform::FsResult<std::uint64_t> free) { *free_ = std::move(free); }

  // A file of the backup on the server, directly below its root.
  void put_backup_file(const std::string& name, std::string_view text);
  // The account answer of the model, as the account refresh hands it over.
  protocol::AccountStatus account();
  // Selects the copy and refreshes: the member opens on the model's folder.
  void select_and_open();
  // One cycle of the open member, as many passes as it takes.
  void sync();

  std::filesystem::path root() const { return w_.root(); }
  std::filesystem::path store() const { return w_.state() / "backup-plesk.db"; }
  // The Plesk notices handed to the application so far.
  std::vector<NoticeView> notices() const;
  // The log lines that hold `text`.
  std::vector<std::string> lines_with(std::string_view text) const;

 private:
  FleetWorld w_;
  std::shared_ptr<platform::FsResult<std::uint64_t>> free_;
  std::optional<FleetContext> fleet_;
};

}  // namespace test_support
