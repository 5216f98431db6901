/*
 * Turns parsed JSON into trash records and builds the body of a restore request. Single records
 * and lists go through the shared `json_value` readers, guided by the `json_declaration` of each
 * type, so a change to the members belongs there and not here.
 */
#include "protocol/trash.h"

#include "protocol/json_value/record.h"

namespace protocol {

std::expected<TrashItem, DecodeError> TrashItem::from_value(nlohmann::json value) {
  return json_value::read_record<TrashItem>(std::move(value));
}

std::expected<std::vector<TrashItem>, DecodeError> TrashItem::list_from_value(
    nlohmann::json value) {
  return json_value::read_list<json_record::RecordOf<TrashItem>>(value);
}

std::expected<TrashPage, DecodeError> TrashPage::from_value(nlohmann::json value) {
  return json_value::read_record<TrashPage>(std::move(value));
}

std::expected<TrashRestoreResult, DecodeError> TrashRestoreResult::from_value(
    nlohmann::json value) {
  return json_value::read_record<TrashRestoreResult>(std::move(value));
}

std::expected<std::vector<TrashRestoreResult>, DecodeError> TrashRestoreResult::list_from_value(
    nlohmann::json value) {
  return json_value::read_list<json_record::RecordOf<TrashRestoreResult>>(value);
}

nlohmann::json trash_restore_body(std::span<const std::string> ids) {
  nlohmann::json body = nlohmann::json::object();
  // Created before the loop so that an empty span still gives {"ids":[]} rather than an object
  // without the member. Repeated ids are kept: "a", "a" gives {"ids":["a","a"]}.
  body["ids"] = nlohmann::json::array();
  for (const std::string& id : ids) body["ids"].push_back(id);
  return body;
}

}  // namespace protocol
