// Why a share or the Plesk backup copy leaves synchronisation: the server took it away, the user
// deselected it, or its folder was removed from the synced root.
#pragma once

#include <cstdint>

namespace service::fleet {

enum class ShareDropReason : std::uint8_t { Revoked, Deselected, FolderRemoved };

enum class PleskDropReason : std::uint8_t { Unavailable, Deselected, FolderRemoved };

}  // namespace service::fleet
