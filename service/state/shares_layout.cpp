#include "service/state/shares_layout.h"

#include <set>
#include <utility>

#include "platform/fs/posix_dir.h"
#include "platform/fs/posix_stat.h"
#include "platform/fs/posix_walk.h"
#include "platform/fs/whole_file.h"
#include "platform/text/unicode.h"
#include "protocol/compact_json.h"
#include "protocol/json_text/record.h"
#include "service/state/folder_scan.h"
#include "service/state/markers.h"

namespace service::state {
namespace {

using Json = nlohmann::ordered_json;

Json shares_layout_json(const SharesLayout& layout) {
  Json value = Json::object();
  value["folder_name"] = name_json(layout.folder_name);
  value["aside_name"] = name_json(layout.aside_name);
  value["selected"] = id_set_json(layout.selected);
  value["known"] = id_set_json(layout.known);
  Json folders = Json::object();
  for (const auto& [id, entry] : layout.folders) {
    Json item = Json::object();
    item["folder"] = entry.folder;
    item["server_name"] = entry.server_name;
    item["owner"] = entry.owner;
    item["edit"] = entry.edit;
    item["created"] = entry.created;
    folders[id] = std::move(item);
  }
  value["folders"] = std::move(folders);
  Json pending = Json::array();
  for (const PendingRemoval& entry : layout.pending_removal) {
    Json item = Json::object();
    item["id"] = entry.id;
    item["folder"] = entry.folder;
    pending.push_back(std::move(item));
  }
  value["pending_removal"] = std::move(pending);
  return value;
}

// `text` with every occurrence of `from` replaced by `to`, left to right; what `to` brings in
// is not searched again.
std::string replace_every(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t found = text.find(from); found != std::string_view::npos;
       found = text.find(from, start)) {
    out.append(text.substr(start, found - start));
    out.append(to);
    start = found + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// Whether the entry `name` of the shares folder open as `dir` keeps a folder name from being
// used: anything but a real directory does, and so does a directory whose share marker is
// missing or holds another id.
bool entry_takes_name(int dir, const std::string& name, const platform::std_fs::MountKey& mount,
                      std::string_view own_id) {
  const auto st = platform::std_fs::stat_at(dir, name.c_str());
  if (!st) return false;  // gone since the listing
  if (platform::std_fs::classify(*st, mount) != platform::std_fs::EntryType::Dir) return true;
  // The marker is read through the folder's own descriptor, never through a link.
  const auto folder = platform::std_fs::open_dir_at(dir, name.c_str(), mount);
  return !folder || read_text_marker_at(folder->get(), kShareMarker) != own_id;
}

}  // namespace

std::expected<SharesLayout, protocol::DecodeError> SharesLayout::from_json(std::string_view text) {
  return protocol::json_text::read_body<SharesLayout>(text);
}

std::string SharesLayout::to_json() const { return protocol::pretty_json(shares_layout_json(*this)); }

SharesLayout SharesLayout::load(const std::string& state_folder) {
  return load_layout_file<SharesLayout>(state_folder, kSharesLayoutFile);
}

platform::FsResult<void> SharesLayout::save(const SharesLayout& layout,
                                            const std::string& state_folder) {
  return save_layout_file(state_folder, kSharesLayoutFile, shares_layout_json(layout));
}

std::string SharesLayout::item_folder_name(platform::NamePolicy policy, const FolderNames& names,
                                           std::string_view name, std::string_view owner,
                                           std::string_view fallback) {
  const std::string clean_name = local_folder_name(policy, name, fallback);
  const std::string clean_owner = local_folder_name(policy, owner, fallback);
  const std::string filled = replace_every(
      replace_every(names.share_item_template, "{name}", clean_name), "{owner}", clean_owner);
  return local_folder_name(policy, filled, fallback);
}

std::string share_id_text(std::string_view id, std::size_t n) {
  std::vector<std::size_t> starts;
  for (std::size_t offset = 0; offset < id.size();) {
    starts.push_back(offset);
    if (!platform::unicode::next_code_point(id, offset)) ++offset;
  }
  if (starts.size() <= n) return std::string(id);
  return std::string(id.substr(starts[starts.size() - n]));
}

std::string disambiguated_share_name(platform::NamePolicy policy, std::string_view candidate,
                                     std::string_view id,
                                     const std::function<bool(const std::string&)>& taken) {
  if (!taken(policy.normalize_name(candidate))) return std::string(candidate);
  std::string tagged(candidate);
  tagged += " [";
  tagged += share_id_text(id, 6);
  tagged += ']';
  return unique_folder_name(policy, tagged, taken);
}

std::function<bool(const std::string&)> share_name_taken(platform::NamePolicy policy,
                                                         const SharesLayout& layout,
                                                         const FolderNames& names,
                                                         const std::string& synced_root,
                                                         std::string_view own_id) {
  std::set<std::string, std::less<>> taken;
  taken.insert(policy.normalize_name(layout.aside_name.value_or(names.shares_aside_folder)));
  for (const auto& [id, entry] : layout.folders) {
    if (id != own_id) taken.insert(policy.normalize_name(entry.folder));
  }
  for (const PendingRemoval& entry : layout.pending_removal) {
    if (entry.id != own_id) taken.insert(policy.normalize_name(entry.folder));
  }
  if (layout.folder_name) {
    const platform::std_fs::UniqueFd dir =
        open_folder(platform::std_fs::path_in(synced_root, *layout.folder_name));
    const auto self = dir.valid() ? platform::std_fs::stat_at(dir.get(), "")
                                  : std::expected<struct statx, int>(std::unexpected(errno));
    if (self) {
      const platform::std_fs::MountKey mount = platform::std_fs::mount_key(*self);
      std::vector<std::string> entries;
      platform::std_fs::for_each_entry(dir.get(), [&](std::string_view name, unsigned char) {
        if (auto text = entry_name(name)) entries.push_back(std::move(*text));
        return true;
      });
      for (const std::string& name : entries) {
        if (entry_takes_name(dir.get(), name, mount, own_id)) {
          taken.insert(policy.normalize_name(name));
        }
      }
    }
  }
  return [taken = std::move(taken)](const std::string& candidate) {
    return taken.contains(candidate);
  };
}

}  // namespace service::state
