/*
 * Reads and writes the member forms the layout files share. The readers check while parsing, so a
 * bad folder name or id list becomes a decode error for the whole text; the writers turn optional
 * names and id sets into JSON.
 */
#include "service/state/layout_members.h"

#include "protocol/compact_json.h"
#include "protocol/decode_error.h"

namespace service::state {

bool is_one_component(std::string_view name) {
  // The explicit length 2 keeps the NUL in the search set; without it the view would end after
  // "/".
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

protocol::json_record::Result<std::string> FolderNameMember::from_text(
    protocol::json_text::Reader& reader) {
  auto text = protocol::json_text::string_from_text(reader);
  if (!text) return text;
  // The check runs on the decoded text, so a NUL written as a JSON escape is refused as well.
  if (!is_one_component(*text)) {
    return std::unexpected(reader.located(protocol::DecodeError::invalid_value(
        protocol::FoundValue::string(std::move(*text)), "one folder name")));
  }
  return text;
}

protocol::json_record::Result<IdSet> IdSetMember::from_text(protocol::json_text::Reader& reader) {
  auto ids = protocol::json_text::text_list_from_text(reader);
  if (!ids) return std::unexpected(std::move(ids.error()));
  // Building the set sorts the ids and drops repeats: ["b","a","b"] becomes {"a","b"}.
  return IdSet(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
}

platform::FsResult<void> save_layout_file(const std::string& state_folder, std::string_view file,
                                          const nlohmann::ordered_json& value) {
  return platform::std_fs::replace_file(state_folder, file, protocol::pretty_json(value));
}

nlohmann::ordered_json name_json(const std::optional<std::string>& name) {
  return name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json id_set_json(const IdSet& ids) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const std::string& id : ids) array.push_back(id);
  return array;
}

}  // namespace service::state
