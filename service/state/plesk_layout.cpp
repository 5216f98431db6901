/*
 * Converts the layout to and from JSON, as text or as the file in the state folder. Reading
 * follows the declaration in the struct, while to_json and save share one list written by hand
 * here. A new member needs both: left out of this list, it would be back at its default after the
 * next load.
 */
#include "service/state/plesk_layout.h"

#include "protocol/compact_json.h"
#include "protocol/json_text/record.h"

namespace service::state {
namespace {

// The ordered type keeps insertion order, so these lines fix the order in the file. An absent name
// is written as null, not left out.
nlohmann::ordered_json plesk_layout_json(const PleskLayout& layout) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["folder_name"] = name_json(layout.folder_name);
  value["aside_name"] = name_json(layout.aside_name);
  value["deselected"] = layout.deselected;
  value["folder_id"] = name_json(layout.folder_id);
  value["created"] = layout.created;
  value["pending_removal"] = name_json(layout.pending_removal);
  value["version"] = layout.version;
  value["ask_continue"] = layout.ask_continue;
  value["ask_notified"] = layout.ask_notified;
  value["archive_name"] = name_json(layout.archive_name);
  value["pending_archive"] = name_json(layout.pending_archive);
  return value;
}

}  // namespace

std::expected<PleskLayout, protocol::DecodeError> PleskLayout::from_json(std::string_view text) {
  return protocol::json_text::read_body<PleskLayout>(text);
}

std::string PleskLayout::to_json() const { return protocol::pretty_json(plesk_layout_json(*this)); }

PleskLayout PleskLayout::load(const std::string& state_folder) {
  return load_layout_file<PleskLayout>(state_folder, kPleskLayoutFile);
}

platform::FsResult<void> PleskLayout::save(const PleskLayout& layout,
                                           const std::string& state_folder) {
  return save_layout_file(state_folder, kPleskLayoutFile, plesk_layout_json(layout));
}

}  // namespace service::state
