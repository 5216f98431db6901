// The Plesk backup layout, "backup-plesk.json" in the account's state folder: the local copy of
// the server's Plesk backup folder, the user's choice, the one-time question put to the user
// and the former folders of the member waiting to be deleted or moved aside.
//
// Loading never fails (a missing, unusable or malformed file gives the default layout) and
// logs nothing; saving writes every member every time, pretty, through the atomic write. Only
// the fleet thread touches the layout: no lock.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/fs_error.h"
#include "protocol/decode_error.h"
#include "protocol/json_record.h"
#include "service/state/layout_members.h"

namespace service::state {

inline constexpr std::string_view kPleskLayoutFile = "backup-plesk.json";

struct PleskLayout {
  // Every name is a folder directly inside the synced root.
  std::optional<std::string> folder_name;
  std::optional<std::string> aside_name;
  bool deselected = false;
  std::optional<std::string> folder_id;  // the server folder the local copy belongs to
  bool created = false;
  std::optional<std::string> pending_removal;
  std::uint32_t version = 0;  // 1 once the default-exclusion step has run
  bool ask_continue = false;
  bool ask_notified = false;
  std::optional<std::string> archive_name;
  std::optional<std::string> pending_archive;

  static constexpr auto json_declaration() {
    namespace r = protocol::json_record;
    using Name = r::OptionalOf<FolderNameMember>;
    return r::declare<PleskLayout>(
        "PleskLayout", r::optional<Name>("folder_name", &PleskLayout::folder_name),
        r::optional<Name>("aside_name", &PleskLayout::aside_name),
        r::defaulted("deselected", &PleskLayout::deselected, [] { return false; }),
        r::optional("folder_id", &PleskLayout::folder_id),
        r::defaulted("created", &PleskLayout::created, [] { return false; }),
        r::optional<Name>("pending_removal", &PleskLayout::pending_removal),
        r::defaulted("version", &PleskLayout::version, [] { return std::uint32_t{0}; }),
        r::defaulted("ask_continue", &PleskLayout::ask_continue, [] { return false; }),
        r::defaulted("ask_notified", &PleskLayout::ask_notified, [] { return false; }),
        r::optional<Name>("archive_name", &PleskLayout::archive_name),
        r::optional<Name>("pending_archive", &PleskLayout::pending_archive));
  }

  static std::expected<PleskLayout, protocol::DecodeError> from_json(std::string_view text);
  // The pretty text with every member.
  std::string to_json() const;

  static PleskLayout load(const std::string& state_folder);
  // The layout in memory stays as it is either way.
  [[nodiscard]] static platform::FsResult<void> save(const PleskLayout& layout,
                                                     const std::string& state_folder);

  friend bool operator==(const PleskLayout&, const PleskLayout&) = default;
};

}  // namespace service::state
