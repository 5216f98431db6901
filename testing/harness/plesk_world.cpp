/*
 * Drives a whole fleet through the life of its Plesk member. `restart` has to come first, since
 * the other steps that touch the fleet use the one it builds; then `select_and_open` opens the
 * member and `sync` runs it. Files and the account answer come from the model server, while
 * notices and log lines are read back from what the underlying world collected.
 */
#include "testing/harness/plesk_world.h"

#include <utility>

#include "platform/check.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/plesk_sync/plesk_member.h"
#include "service/fleet/start_fleet.h"

namespace test_support {

using namespace service::fleet::plesk_sync;

PleskWorld::PleskWorld()
    : free_(std::make_shared<platform::FsResult<std::uint64_t>>(std::uint64_t{1} << 50)) {
  w_.model().add_plesk_backup();
}

PleskWorld::FleetContext& PleskWorld::restart() {
  // The old fleet is destroyed before the new one starts on the same folders.
  fleet_.reset();
  service::FleetStart start = w_.start();
  // The closure shares the value with `set_free`, so a change reaches the fleet already running.
  start.environment.free_space = [free = free_](const std::string&) { return *free; };
  auto started = service::fleet::start_fleet(std::move(start));
  CHECK(started.has_value(), "the test's fleet starts");
  fleet_.emplace(std::move(*started));
  follow_module(fleet_->members, fleet_->server, fleet_->roots, fleet_->flags, fleet_->opener(),
                account());
  fleet_->flags.first_sync_done = true;
  return *fleet_;
}

void PleskWorld::put_backup_file(const std::string& name, std::string_view text) {
  const http::Space plesk = http::Space::plesk_backup();
  const auto root = w_.model().root_id(plesk);
  CHECK(root.has_value(), "the backup folder exists");
  auto put = w_.model().put_file(plesk, protocol::NodeId(*root), name, Content::text(text));
  CHECK(put.has_value(), "the backup file is put");
}

protocol::AccountStatus PleskWorld::account() {
  auto status = w_.model().account();
  CHECK(status.has_value(), "the model answers the account");
  return *status;
}

void PleskWorld::select_and_open() {
  set_selected(fleet_->members, fleet_->server, fleet_->roots, fleet_->flags, fleet_->opener(),
               true);
  refresh_member(fleet_->members, fleet_->server, fleet_->roots, fleet_->flags, fleet_->opener());
  CHECK(fleet_->members.plesk_member.has_value(), "the Plesk member opens");
}

void PleskWorld::sync() {
  CHECK(fleet_->members.plesk_member.has_value(), "a cycle needs the member");
  (void)fleet_->members.plesk_member->run_passes(10);
}

std::vector<service::NoticeView> PleskWorld::notices() const {
  std::vector<service::NoticeView> found;
  for (const service::ServiceEvent& event : w_.events()) {
    if (event.perimeter != std::optional<std::string>("plesk")) continue;
    if (const auto* notice = std::get_if<service::NoticeView>(&event.payload))
      found.push_back(*notice);
  }
  return found;
}

std::vector<std::string> PleskWorld::lines_with(std::string_view text) const {
  std::vector<std::string> found;
  for (const std::string& line : w_.lines()) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

}  // namespace test_support
