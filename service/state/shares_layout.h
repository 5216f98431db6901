// The shared-folder layout, "condivisi.json" in the account's state folder: the shares folder
// and its aside folder, the shared folders chosen and seen, each one's local folder and the
// local folders still to be removed; and how a shared folder's local folder is named and kept
// apart from its neighbours.
//
// Loading never fails (a missing, unusable or malformed file gives the default layout) and
// logs nothing; saving writes every member every time, pretty, through the atomic write, ids
// in byte order. Only the fleet thread touches a layout: no lock.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/fs_error.h"
#include "platform/fs/name_policy.h"
#include "protocol/decode_error.h"
#include "protocol/json_record.h"
#include "service/state/folder_names.h"
#include "service/state/layout_members.h"

namespace service::state {

inline constexpr std::string_view kSharesLayoutFile = "condivisi.json";

// A shared folder's local folder inside the shares folder, with the names it was made from.
struct ShareFolder {
  std::string folder;
  std::string server_name;
  std::string owner;
  bool edit = false;     // the edit right when the entry was made
  bool created = false;  // the member has been opened on the folder at least once

  static constexpr auto json_declaration() {
    namespace r = protocol::json_record;
    return r::declare<ShareFolder>(
        "ShareFolder", r::required<FolderNameMember>("folder", &ShareFolder::folder),
        r::required("server_name", &ShareFolder::server_name),
        r::required("owner", &ShareFolder::owner),
        r::defaulted("edit", &ShareFolder::edit, [] { return false; }),
        r::defaulted("created", &ShareFolder::created, [] { return false; }));
  }
  friend bool operator==(const ShareFolder&, const ShareFolder&) = default;
};

// A local folder waiting to be removed.
struct PendingRemoval {
  std::string id;
  std::string folder;

  static constexpr auto json_declaration() {
    namespace r = protocol::json_record;
    return r::declare<PendingRemoval>(
        "PendingRemoval", r::required("id", &PendingRemoval::id),
        r::required<FolderNameMember>("folder", &PendingRemoval::folder));
  }
  friend bool operator==(const PendingRemoval&, const PendingRemoval&) = default;
};

struct SharesLayout {
  using Folders = IdMapOf<protocol::json_record::RecordOf<ShareFolder>>::Value;

  std::optional<std::string> folder_name;
  std::optional<std::string> aside_name;
  IdSet selected;
  IdSet known;
  Folders folders;
  std::vector<PendingRemoval> pending_removal;

  static constexpr auto json_declaration() {
    namespace r = protocol::json_record;
    using Name = r::OptionalOf<FolderNameMember>;
    return r::declare<SharesLayout>(
        "SharesLayout", r::optional<Name>("folder_name", &SharesLayout::folder_name),
        r::optional<Name>("aside_name", &SharesLayout::aside_name),
        r::defaulted<IdSetMember>("selected", &SharesLayout::selected, [] { return IdSet(); }),
        r::defaulted<IdSetMember>("known", &SharesLayout::known, [] { return IdSet(); }),
        r::defaulted<IdMapOf<r::RecordOf<ShareFolder>>>("folders", &SharesLayout::folders,
                                                        [] { return Folders(); }),
        r::defaulted("pending_removal", &SharesLayout::pending_removal,
                     [] { return std::vector<PendingRemoval>(); }));
  }

  static std::expected<SharesLayout, protocol::DecodeError> from_json(std::string_view text);
  // The pretty text with every member.
  std::string to_json() const;

  static SharesLayout load(const std::string& state_folder);
  // The layout in memory stays as it is either way.
  [[nodiscard]] static platform::FsResult<void> save(const SharesLayout& layout,
                                                     const std::string& state_folder);

  // The local folder name of a shared folder: its name and its owner's, each made a valid
  // folder name, put into `share_item_template`, and the whole made valid once more.
  // `fallback` is the shared folder's id.
  static std::string item_folder_name(platform::NamePolicy policy, const FolderNames& names,
                                      std::string_view name, std::string_view owner,
                                      std::string_view fallback);

  friend bool operator==(const SharesLayout&, const SharesLayout&) = default;
};

// The last `n` characters of a share id (all of it when shorter); a byte that starts no
// well-formed UTF-8 sequence counts as one character.
std::string share_id_text(std::string_view id, std::size_t n);

// `candidate` when `taken` does not reject its normalised form; else the candidate followed by
// " [" the last six characters of `id` "]", numbered from (2) while that is taken too.
std::string disambiguated_share_name(platform::NamePolicy policy, std::string_view candidate,
                                     std::string_view id,
                                     const std::function<bool(const std::string&)>& taken);

// The taken test for naming the local folder of the shared folder `own_id`, taking normalised
// names: the aside folder's name (even before the folder exists), the folder of every other
// entry and of every other pending removal, and every entry of the shares folder inside
// `synced_root` that is not a real directory or whose share marker is missing or holds another
// id. The shares folder is listed now, once; nothing is reserved.
std::function<bool(const std::string&)> share_name_taken(platform::NamePolicy policy,
                                                         const SharesLayout& layout,
                                                         const FolderNames& names,
                                                         const std::string& synced_root,
                                                         std::string_view own_id);

}  // namespace service::state
