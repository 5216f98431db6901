#include "service/run/service_handle.h"

#include <utility>

#include "platform/check.h"
#include "service/snapshots.h"

namespace service {
namespace {

template <typename T>
std::optional<T> take(std::optional<T>& held) {
  return std::exchange(held, std::nullopt);
}

void release(std::string& text) { std::string().swap(text); }

}  // namespace

ServiceHandle::ServiceHandle(Parts parts)
    : commands_(std::move(parts.commands)),
      watcher_(std::move(parts.watcher)),
      data_dir_(std::move(parts.data_dir)),
      local_root_(std::move(parts.local_root)),
      server_url_(std::move(parts.server_url)),
      email_(std::move(parts.email)),
      keychain_service_(std::move(parts.keychain_service)),
      root_lock_(std::move(parts.root_lock)),
      shared_(std::move(parts.shared)),
      api_(std::move(parts.api)),
      fleet_thread_(std::move(parts.fleet_thread)),
      client_(std::move(parts.client)),
      trash_limits_(std::move(parts.trash_limits)) {
  CHECK(shared_ != nullptr, "a running service has its shared state");
}

ServiceHandle::ServiceHandle(ServiceHandle&& other) noexcept { take_from(other); }

ServiceHandle& ServiceHandle::operator=(ServiceHandle&& other) noexcept {
  if (this != &other) {
    tear_down();
    take_from(other);
  }
  return *this;
}

ServiceHandle::~ServiceHandle() { tear_down(); }

void ServiceHandle::take_from(ServiceHandle& other) noexcept {
  // A moved-from handle holds nothing, so dropping it stops nothing.
  commands_ = take(other.commands_);
  watcher_ = take(other.watcher_);
  data_dir_ = std::exchange(other.data_dir_, {});
  local_root_ = std::exchange(other.local_root_, {});
  server_url_ = std::exchange(other.server_url_, {});
  email_ = std::exchange(other.email_, {});
  keychain_service_ = std::exchange(other.keychain_service_, {});
  root_lock_ = take(other.root_lock_);
  shared_ = std::exchange(other.shared_, nullptr);
  api_ = std::exchange(other.api_, nullptr);
  fleet_thread_ = take(other.fleet_thread_);
  client_ = std::exchange(other.client_, nullptr);
  trash_limits_ = take(other.trash_limits_);
}

void ServiceHandle::send(Command command) const {
  // A closed channel means the fleet thread has ended: the command has nobody to reach.
  if (commands_) (void)commands_->send(FleetMessage(std::move(command)));
}

void ServiceHandle::shutdown() {
  send(Command(Command::Shutdown{}));
  std::optional<platform::NamedThread> thread = take(fleet_thread_);
  if (thread && thread->joinable()) thread->join();
}

void ServiceHandle::tear_down() noexcept {
  shutdown();
  // The order matters beyond tidiness: the lock on the synced root goes only after the fleet
  // thread, the watcher and every holder of the client have let go of the root.
  commands_.reset();
  shared_.reset();
  if (std::optional<platform::NamedThread> thread = take(fleet_thread_)) {
    if (thread->joinable()) thread->detach();
  }
  watcher_.reset();
  api_.reset();
  client_.reset();
  root_lock_.reset();
  release(data_dir_);
  release(local_root_);
  release(server_url_);
  release(email_);
  release(keychain_service_);
  trash_limits_.reset();
}

StatusView ServiceHandle::status_snapshot() const {
  CHECK(shared_ != nullptr, "status of a moved-from service handle");
  return service::status_snapshot(*shared_);
}

SelectionView ServiceHandle::selection_snapshot() const {
  CHECK(shared_ != nullptr, "selection of a moved-from service handle");
  return service::selection_snapshot(*shared_);
}

std::vector<MassChangeView> ServiceHandle::pending_mass_changes() const {
  CHECK(shared_ != nullptr, "mass changes of a moved-from service handle");
  return pending_mass_changes_snapshot(*shared_);
}

FleetSender ServiceHandle::commands() const {
  CHECK(commands_.has_value(), "command sender of a moved-from service handle");
  return *commands_;
}

}  // namespace service
