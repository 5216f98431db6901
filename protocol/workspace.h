// The team workspaces the signed-in user takes part in, as the workspace list answer describes
// them: each one's identity, the user's role and rights in it, its root node and change cursor,
// and an optional web link and two counters for display.
//
// Identity, role, rights, root and cursor are read strictly, so a workspace the client would
// synchronise wrongly fails the whole answer; the link and the counters are only shown, and an
// odd value there is dropped instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/wire_enums.h"

namespace protocol {

// The user's rights in a workspace. A right the server leaves out: viewing and downloading are
// granted, the others refused.
struct WorkspacePermissions {
  bool view = true;
  bool download = true;
  bool create = false;
  bool update = false;
  bool delete_ = false;  // "delete" on the wire
  bool move = false;
  bool restore = false;

  friend bool operator==(const WorkspacePermissions&, const WorkspacePermissions&) = default;
};

// One workspace. Values, copied and compared freely; not tied to any thread.
struct WorkspaceInfo {
  std::string id;
  std::string name;
  WorkspaceRole role = WorkspaceRole::Unknown;
  std::optional<std::string> role_label;  // the role as the server words it
  WorkspacePermissions permissions;
  std::string root_id = "0";
  std::string cursor;                  // the workspace's change cursor
  std::optional<std::string> web_url;  // passed the web-link check
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::uint64_t> file_count;

  friend bool operator==(const WorkspaceInfo&, const WorkspaceInfo&) = default;
};

// The workspace list answer, in the server's order.
struct WorkspaceList {
  std::vector<WorkspaceInfo> workspaces;

  friend bool operator==(const WorkspaceList&, const WorkspaceList&) = default;
};

}  // namespace protocol
