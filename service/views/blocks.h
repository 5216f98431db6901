// The blocks of the status the fleet fills from the server's lists and its layouts: the
// workspaces, the shared folders and the Plesk backup. Plain values, copied out under the lock
// of `ServiceShared`; the bridge only writes them, in member order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/wire_enums.h"
#include "service/state/layout.h"

namespace service {

// One workspace the account can reach.
struct WorkspaceView {
  std::string id;
  std::string name;
  protocol::WorkspaceRole role;
  std::optional<std::string> role_label;
  bool selected = false;
  std::optional<std::string> folder;  // relative to the synced root, when the layout has one
  bool can_delete = false;
  bool can_move = false;
  bool can_restore = false;

  friend bool operator==(const WorkspaceView&, const WorkspaceView&) = default;
};

struct WorkspacesView {
  bool available = false;  // the account has workspaces and they are synchronised
  bool disabled = false;   // the server reports them unavailable
  std::optional<std::string> folder_name;
  std::optional<std::string> archive_name;
  std::vector<WorkspaceView> spaces;
  std::vector<state::ArchivedSpace> archived;

  friend bool operator==(const WorkspacesView&, const WorkspacesView&) = default;
};

// One folder shared with the account.
struct ShareView {
  std::string id;
  std::string name;
  std::string owner;
  std::optional<std::string> shared_at;
  bool edit = false;
  bool selected = false;
  std::optional<std::string> folder;  // relative to the synced root, when the layout has one
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> files;

  friend bool operator==(const ShareView&, const ShareView&) = default;
};

struct SharesView {
  bool available = false;
  std::optional<std::string> folder_name;
  std::optional<std::string> aside_folder;
  std::vector<ShareView> shares;

  friend bool operator==(const SharesView&, const SharesView&) = default;
};

// The room the Plesk backup copy lacks on the local disk, in bytes.
struct DiskNeedView {
  std::uint64_t required = 0;   // what the copy needs, the safety margin included
  std::uint64_t available = 0;  // what the disk has free

  friend bool operator==(const DiskNeedView&, const DiskNeedView&) = default;
};

struct PleskBackupView {
  bool available = false;
  bool selected = false;
  bool ask_continue = false;
  std::uint64_t size = 0;   // of the offered folder; 0 when none is offered
  std::uint64_t files = 0;  // likewise
  std::optional<std::string> folder;
  std::optional<std::string> aside_folder;
  std::optional<DiskNeedView> no_space;  // while the last free-space test failed

  friend bool operator==(const PleskBackupView&, const PleskBackupView&) = default;
};

}  // namespace service
