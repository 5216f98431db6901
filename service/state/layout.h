// The workspace layout, "spazi.json" in the account's state folder: the workspaces folder and
// its archive folder, the user's choice per workspace, each workspace's local folder and the
// folders waiting for or moved into the archive folder.
//
// Loading never fails (a missing, unusable or malformed file gives the default layout) and
// logs nothing; saving writes every member every time, pretty, through the atomic write, ids
// in byte order. Only the fleet thread touches a layout: no lock.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/fs_error.h"
#include "protocol/decode_error.h"
#include "protocol/json_record.h"
#include "protocol/wire_enum.h"
#include "service/state/layout_members.h"

namespace service::state {

inline constexpr std::string_view kLayoutFile = "spazi.json";

// Why a workspace folder went to the archive folder.
struct ArchiveReasonDef {
  enum Value : std::uint8_t { Revoked, Deselected };
  static constexpr std::array<std::string_view, 2> kWireNames{"revoked", "deselected"};
  static constexpr protocol::UnknownName kUnknownName = protocol::UnknownName::Fails;
};
using ArchiveReason = protocol::WireEnum<ArchiveReasonDef>;

// A workspace's folder inside the workspaces folder, and the server name it was made from.
struct SpaceFolder {
  std::string folder;
  std::string server_name;

  static constexpr auto json_declaration() {
    namespace r = protocol::json_record;
    return r::declare<SpaceFolder>("SpaceFolder",
                                   r::required<FolderNameMember>("folder", &SpaceFolder::folder),
                                   r::required("server_name", &SpaceFolder::server_name));
  }
  friend bool operator==(const SpaceFolder&, const SpaceFolder&) = default;
};

// A workspace folder waiting to be moved into the archive folder.
struct PendingArchive {
  std::string id;
  std::string name;
  std::string folder;
  ArchiveReason reason = ArchiveReason::Revoked;

  static constexpr auto json_declaration() {
    namespace r = protocol::json_record;
    return r::declare<PendingArchive>(
        "PendingArchive", r::required("id", &PendingArchive::id),
        r::required("name", &PendingArchive::name),
        r::required<FolderNameMember>("folder", &PendingArchive::folder),
        r::required("reason", &PendingArchive::reason));
  }
  friend bool operator==(const PendingArchive&, const PendingArchive&) = default;
};

// A folder moved into the archive folder; `path` is relative to the synced root and only shown.
struct ArchivedSpace {
  std::string id;
  std::string name;
  std::string path;
  ArchiveReason reason = ArchiveReason::Revoked;
  std::uint64_t at_ms = 0;

  static constexpr auto json_declaration() {
    namespace r = protocol::json_record;
    return r::declare<ArchivedSpace>(
        "ArchivedSpace", r::required("id", &ArchivedSpace::id),
        r::required("name", &ArchivedSpace::name), r::required("path", &ArchivedSpace::path),
        r::required("reason", &ArchivedSpace::reason), r::required("at_ms", &ArchivedSpace::at_ms));
  }
  friend bool operator==(const ArchivedSpace&, const ArchivedSpace&) = default;
};

struct Layout {
  using Folders = IdMapOf<protocol::json_record::RecordOf<SpaceFolder>>::Value;

  std::optional<std::string> folder_name;
  std::optional<std::string> archive_name;
  IdSet excluded;
  IdSet selected;
  bool selection_v16 = false;
  IdSet evicting;
  Folders folders;
  std::vector<PendingArchive> pending_archive;
  // Read and kept whole however long; the cut to the newest happens where entries are added.
  std::vector<ArchivedSpace> archived;

  static constexpr auto json_declaration() {
    namespace r = protocol::json_record;
    using Name = r::OptionalOf<FolderNameMember>;
    return r::declare<Layout>(
        "Layout", r::optional<Name>("folder_name", &Layout::folder_name),
        r::optional<Name>("archive_name", &Layout::archive_name),
        r::defaulted<IdSetMember>("excluded", &Layout::excluded, [] { return IdSet(); }),
        r::defaulted<IdSetMember>("selected", &Layout::selected, [] { return IdSet(); }),
        r::defaulted("selection_v16", &Layout::selection_v16, [] { return false; }),
        r::defaulted<IdSetMember>("evicting", &Layout::evicting, [] { return IdSet(); }),
        r::defaulted<IdMapOf<r::RecordOf<SpaceFolder>>>("folders", &Layout::folders,
                                                        [] { return Folders(); }),
        r::defaulted("pending_archive", &Layout::pending_archive,
                     [] { return std::vector<PendingArchive>(); }),
        r::defaulted("archived", &Layout::archived, [] { return std::vector<ArchivedSpace>(); }));
  }

  static std::expected<Layout, protocol::DecodeError> from_json(std::string_view text);
  // The pretty text with every member.
  std::string to_json() const;

  static Layout load(const std::string& state_folder);
  // The layout in memory stays as it is either way.
  [[nodiscard]] static platform::FsResult<void> save(const Layout& layout,
                                                     const std::string& state_folder);

  // Neither selected nor excluded.
  bool is_undecided(std::string_view id) const;
  // Records the user's choice; the two sets stay apart. `evicting` is the caller's.
  void set_selected(const std::string& id, bool selected);
  // Once only: every workspace with a folder that is not excluded counts as selected. True when
  // it changed the layout.
  bool migrate_selection_v16();
  // The ids of `folders` not in `excluded`, in byte order.
  std::vector<std::string> collect_ids() const;

  friend bool operator==(const Layout&, const Layout&) = default;
};

}  // namespace service::state
