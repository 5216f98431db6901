// The per-member rows the fleet keeps in `ServiceShared` for the front end: one `PerimeterView`
// per open member, the pending mass changes awaiting the user's decision and the upload guard
// merged over the members. Plain values; the fleet rebuilds them and the service copies them out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/sync_state.h"
#include "protocol/wire_enums.h"

namespace service {

// One member as the application lists it.
struct PerimeterView {
  std::string perimeter;  // the member key
  std::optional<std::string> workspace_id;
  std::optional<std::string> share_id;
  std::optional<std::string> name;    // absent for the personal archive
  std::optional<std::string> folder;  // relative to the synced root; absent for the personal one
  std::optional<protocol::WorkspaceRole> role;
  std::optional<std::string> role_label;
  engine::SyncState state;
  std::uint64_t pending_mass_changes = 0;

  friend bool operator==(const PerimeterView&, const PerimeterView&) = default;
};

// The upload-guard status of the fleet, summed over the members whose guard paused uploads.
struct UploadGuardView {
  std::uint64_t modified = 0;
  std::uint64_t suspicious = 0;
  std::uint64_t ransomware = 0;
  std::uint64_t encrypted = 0;
  bool reported = false;
  std::optional<std::string> restore_point_url;
  bool restore_point_known = false;
  std::vector<std::string> paths;  // relative to the synced root

  friend bool operator==(const UploadGuardView&, const UploadGuardView&) = default;
};

// One mass change held back for the user. `id` is the engine's id for the personal archive and
// "{member key}|{engine id}" for every other member, so that a decision finds its engine again.
struct MassChangeView {
  std::string id;
  protocol::MassChangeKind kind = protocol::MassChangeKind::Delete;
  protocol::ChangeDirection direction = protocol::ChangeDirection::Upload;
  std::vector<std::string> paths;  // relative to the synced root
  std::string perimeter;           // the member key
  std::optional<std::string> space;
  std::vector<std::string> shared_folders;
  bool whole_folder = false;

  friend bool operator==(const MassChangeView&, const MassChangeView&) = default;
};

}  // namespace service
