/*
 * Converts a shares layout to and from its JSON file and works out the local folder name of a
 * shared folder. `to_json` and `save` both start from `layout_json`, so text and file hold the
 * same members. Naming takes three steps that the caller joins: `item_folder_name` builds a
 * candidate, `share_name_taken` builds the test for names in use, and `disambiguated_share_name`
 * applies that test and changes the candidate only if it is refused.
 */
#include "service/state/shares_layout.h"

#include <set>
#include <utility>

#include "platform/fs/whole_file.h"
#include "platform/text/unicode.h"
#include "protocol/compact_json.h"
#include "protocol/json_text/record.h"
#include "service/state/folder_scan.h"
#include "service/state/markers.h"

namespace service::state {
namespace {

using Json = nlohmann::ordered_json;

// The ordered JSON type keeps members as they are inserted, so the order of these assignments is
// the order in the file. Empty members are written too, an unset name as null.
Json layout_json(const SharesLayout& layout) {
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
  // `from` must not be empty, since the search moves on by its length. With "{name}" replaced by
  // "P" in "{owner}: {name} {owner}", the match is at 9, the text before it and "P" are copied,
  // and the search goes on from 15.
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

}  // namespace

// Reports why a text was refused, which `load` does not: there a bad file just becomes the default
// layout.
std::expected<SharesLayout, protocol::DecodeError> SharesLayout::from_json(std::string_view text) {
  return protocol::json_text::read_body<SharesLayout>(text);
}

std::string SharesLayout::to_json() const { return protocol::pretty_json(layout_json(*this)); }

SharesLayout SharesLayout::load(const std::string& state_folder) {
  return load_layout_file<SharesLayout>(state_folder, kSharesLayoutFile);
}

platform::FsResult<void> SharesLayout::save(const SharesLayout& layout,
                                            const std::string& state_folder) {
  return save_layout_file(state_folder, kSharesLayoutFile, layout_json(layout));
}

std::string SharesLayout::item_folder_name(platform::NamePolicy policy, const FolderNames& names,
                                           std::string_view name, std::string_view owner,
                                           std::string_view fallback) {
  // Cleaned before it goes into the template, so that a name with nothing usable, such as "...",
  // falls back to the id. Inside the filled text the owner would hide that case.
  const std::string clean_name = local_folder_name(policy, name, fallback);
  const std::string clean_owner = local_folder_name(policy, owner, fallback);
  const std::string filled = replace_every(
      replace_every(names.share_item_template, "{name}", clean_name), "{owner}", clean_owner);
  // Needed again because the template brings its own characters, such as ":", and the joined text
  // can be longer than a folder name may be.
  return local_folder_name(policy, filled, fallback);
}

std::string share_id_text(std::string_view id, std::size_t n) {
  std::vector<std::size_t> starts;
  for (std::size_t offset = 0; offset < id.size();) {
    starts.push_back(offset);
    // A malformed byte is stepped over by hand; otherwise the loop would stay on it forever.
    if (!platform::unicode::next_code_point(id, offset)) ++offset;
  }
  if (starts.size() <= n) return std::string(id);
  // For "1234567" and 6 there are seven starts, so the cut is at `starts[1]` and gives "234567".
  // Cutting at a recorded start never splits a character.
  return std::string(id.substr(starts[starts.size() - n]));
}

std::string disambiguated_share_name(platform::NamePolicy policy, std::string_view candidate,
                                     std::string_view id,
                                     const std::function<bool(const std::string&)>& taken) {
  // Only the test sees the normalised form; the name returned keeps the candidate's own spelling.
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
  // The configured aside name stands in until the layout has its own. With no `folder_name` there
  // is no shares folder to list, and the names in the layout alone decide.
  MemberFolderClaims claims{.own_id = std::string(own_id),
                            .companion = layout.aside_name.value_or(names.shares_aside_folder),
                            .others = {},
                            .holder = layout.folder_name,
                            .marker = kShareMarker};
  // The share's own entry is left out, here and among the removals below, so that it can keep or
  // take back its own folder name.
  for (const auto& [id, entry] : layout.folders) {
    if (id != own_id) claims.others.push_back(entry.folder);
  }
  for (const PendingRemoval& entry : layout.pending_removal) {
    if (entry.id != own_id) claims.others.push_back(entry.folder);
  }
  return member_name_taken(policy, synced_root, claims);
}

}  // namespace service::state
