#include "protocol/upload_bodies.h"

#include "platform/encoding/base64.h"
#include "protocol/compact_json.h"

namespace protocol {
namespace {

// The tag texts of the two targets, in their one place.
constexpr std::string_view kModeKey = "mode";
constexpr std::string_view kNewFileMode = "new_file";
constexpr std::string_view kOverwriteMode = "overwrite";

}  // namespace

nlohmann::json parent_id_json(const NodeId& parent, std::string_view space_root_id) {
  if (space_root_id == "0" && parent.text() == space_root_id) return nullptr;
  return parent.text();
}

nlohmann::json CommitTarget::to_json_value(std::string_view space_root_id) const {
  nlohmann::json value = nlohmann::json::object();
  if (const NewFile* target = new_file()) {
    value[kModeKey] = kNewFileMode;
    value["parent_id"] = parent_id_json(target->parent_id, space_root_id);
    value["name"] = target->name;
  } else {
    const Overwrite& overwriting = *overwrite();
    value[kModeKey] = kOverwriteMode;
    value["node_id"] = overwriting.node_id.text();
    value["if_match"] = overwriting.if_match.text();
  }
  return value;
}

nlohmann::ordered_json CommitTarget::to_stored_value() const {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  if (const NewFile* target = new_file()) {
    value[kModeKey] = kNewFileMode;
    value["parent_id"] = target->parent_id.text();
    value["name"] = target->name;
  } else {
    const Overwrite& overwriting = *overwrite();
    value[kModeKey] = kOverwriteMode;
    value["node_id"] = overwriting.node_id.text();
    value["if_match"] = overwriting.if_match.text();
  }
  return value;
}

std::string CommitTarget::serialize() const { return compact_json(to_stored_value()); }

nlohmann::json UploadOpenRequest::to_json_value(std::string_view space_root_id) const {
  nlohmann::json value = nlohmann::json::object();
  value["size"] = size;
  value["sha256"] = sha256;
  if (client_modified_at) value["client_modified_at"] = *client_modified_at;
  if (target) {
    value["name"] = name;
    if (const CommitTarget::NewFile* new_file = target->new_file()) {
      value["parent_id"] = parent_id_json(new_file->parent_id, space_root_id);
    } else {
      value["node_id"] = target->overwrite()->node_id.text();
    }
  }
  return value;
}

nlohmann::json CommitRequest::to_json_value(std::string_view space_root_id) const {
  nlohmann::json value = nlohmann::json::object();
  value["target"] = target.to_json_value(space_root_id);
  value["upload_id"] = upload_id.text();
  return value;
}

nlohmann::json DirectUploadMetadata::to_json_value(std::string_view space_root_id) const {
  nlohmann::json value = nlohmann::json::object();
  value["target"] = target.to_json_value(space_root_id);
  value["name"] = name;
  value["size"] = size;
  value["sha256"] = sha256;
  return value;
}

std::string DirectUploadMetadata::header_value(std::string_view space_root_id) const {
  return platform::base64url_encode_unpadded(compact_json(to_json_value(space_root_id)));
}

}  // namespace protocol
