/*
 * Repairs parsed JSON in place, ahead of the decoder, with no state kept between calls. A page is
 * handled in one pass that completes each element and notes whether the root was among them; only
 * then is a root entry added. Whether a member is overwritten depends on the small predicates,
 * which tell absent, null and wrongly typed values apart.
 */
#include "http/client/entry_completion.h"

#include <string>

namespace http {
namespace {

constexpr const char* kEpoch = "1970-01-01T00:00:00Z";

bool is_absent_or_null(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() || found->is_null();
}

bool is_text(const nlohmann::json& object, const char* name, std::string_view text) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() &&
         found->get_ref<const std::string&>() == text;
}

// A null counts as present here, so "downloadable": null stays null, unlike a null "path" or
// "modified_at".
void add_if_absent(nlohmann::json& object, const char* name, nlohmann::json value) {
  if (!object.contains(name)) object[name] = std::move(value);
}

// Has to be complete as built, since it is inserted after the loop and does not pass through
// complete_entry_value.
nlohmann::json made_up_root(std::string_view root_id) {
  return nlohmann::json{{"id", std::string(root_id)},
                        {"parent_id", nullptr},
                        {"name", ""},
                        {"path", "/"},
                        {"kind", "folder"},
                        {"size", 0},
                        {"sha256", nullptr},
                        {"revision", "r0"},
                        {"status", "available"},
                        {"read_only", nullptr},
                        {"downloadable", true},
                        {"modified_at", kEpoch}};
}

}  // namespace

void complete_entry_value(nlohmann::json& value, std::string_view root_id) {
  if (!value.is_object()) return;
  // The id is compared first so that the root keeps its null parent and is not made its own child.
  if (!is_text(value, "id", root_id) && is_absent_or_null(value, "parent_id")) {
    value["parent_id"] = std::string(root_id);
  }
  if (is_text(value, "kind", "folder")) {
    value["size"] = 0;
    value["sha256"] = nullptr;
  }
  if (is_absent_or_null(value, "modified_at")) value["modified_at"] = kEpoch;
  add_if_absent(value, "downloadable", true);
  add_if_absent(value, "status", "available");
  add_if_absent(value, "read_only", nullptr);
  if (is_absent_or_null(value, "path")) value["path"] = "";
}

void complete_tree_entries(nlohmann::json& value, std::string_view root_id, bool first_page) {
  if (!value.is_object()) return;
  const auto entries = value.find("entries");
  if (entries == value.end() || !entries->is_array()) return;
  bool lists_root = false;
  for (nlohmann::json& entry : *entries) {
    complete_entry_value(entry, root_id);
    lists_root = lists_root || (entry.is_object() && is_text(entry, "id", root_id));
  }
  // A later page cannot tell whether an earlier one listed the root, so adding it there could list
  // it twice.
  if (lists_root || !first_page) return;
  entries->insert(entries->begin(), made_up_root(root_id));
}

}  // namespace http
