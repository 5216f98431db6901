// The opening of the synced root at bring-up: the root is bound to its account in a state
// folder of its own, refused when another account's data lies in it, locked against a second
// service, and marked with the account's owner marker.
//
// The lock is an flock lock on "servizio.lock" in the state folder, taken without waiting. An
// flock lock belongs to the open file, so a second opening conflicts in the same process as well
// as in another one (a record lock would not), and the kernel drops it when the process dies.
// The file is opened close-on-exec, so no program the service starts can keep the root locked.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/fs/posix_fd.h"
#include "service/error_view.h"
#include "service/state/markers.h"

namespace service {

inline constexpr std::string_view kLockFile = "servizio.lock";

// The synced root held by the running service, until this is destroyed. Move-only; its owner
// (the service handle) may hand it from thread to thread.
class RootLock {
 public:
  RootLock(std::string state_folder, platform::std_fs::UniqueFd lock)
      : state_folder_(std::move(state_folder)), lock_(std::move(lock)) {}
  RootLock(RootLock&&) noexcept = default;
  RootLock& operator=(RootLock&&) noexcept = default;
  RootLock(const RootLock&) = delete;
  RootLock& operator=(const RootLock&) = delete;

  // The state folder of the account and root.
  const std::string& state_folder() const { return state_folder_; }

 private:
  std::string state_folder_;
  platform::std_fs::UniqueFd lock_;
};

// Opens the root of `binding` (from `Binding::for_root`): FolderInUse when another account's
// data lies in it, AlreadyRunning when another service holds it, Internal when a step on the
// disk fails (nothing done before is undone). A failed owner-marker write is logged and does not
// fail the opening.
[[nodiscard]] std::expected<RootLock, ServiceErrorView> open_local_root(
    const std::string& data_dir, const state::Binding& binding);

}  // namespace service
