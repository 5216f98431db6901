/*
 * Reads an archive entry from a parsed JSON value and writes it back, with both directions driven
 * by the one member declaration in the header. Reading goes through the shared record readers,
 * which come back to the two lenient member readers here. Writing pairs the declared keys with a
 * list of values by position.
 */
#include "protocol/entry.h"

#include <array>
#include <utility>

#include "protocol/json_value/record.h"
#include "protocol/web_url.h"

namespace protocol {
namespace {

template <class T, class Write>
nlohmann::ordered_json or_null(const std::optional<T>& value, Write write) {
  if (!value) return nullptr;
  return write(*value);
}

}  // namespace

bool Entry::shared_with_others_from_value(const nlohmann::json& value) {
  return value.is_boolean() && value.get<bool>();
}

std::optional<std::string> Entry::web_url_from_value(const nlohmann::json& value) {
  // The type test comes first because get_ref throws when the value is not a string.
  if (!value.is_string()) return std::nullopt;
  return checked_web_url(value.get_ref<const std::string&>());
}

std::expected<Entry, DecodeError> Entry::from_value(nlohmann::json value) {
  return json_value::read_record<Entry>(std::move(value));
}

std::expected<std::optional<Entry>, DecodeError> Entry::optional_from_value(nlohmann::json value) {
  return json_record::OptionalOf<json_record::RecordOf<Entry>>::from_value(value);
}

nlohmann::ordered_json Entry::to_json() const {
  const auto text = [](const auto& wrapped) { return wrapped.text(); };
  const auto wire = [](const auto& variant) { return std::string(variant.wire_name()); };
  const auto same = [](const std::string& value) { return value; };
  const auto& keys = json_record::declaration_of<Entry>.keys;
  // The order here must match json_declaration(), as values[i] goes out under keys[i]; swapping
  // size and sha256 would still compile and mislabel both.
  const std::array<nlohmann::ordered_json, keys.size()> values{
      id.text(),
      or_null(parent_id, text),
      name,
      path,
      std::string(kind.wire_name()),
      size,
      or_null(sha256, same),
      revision.text(),
      std::string(status.wire_name()),
      or_null(read_only, wire),
      downloadable,
      modified_at.text(),
      shared_with_others,
      or_null(web_url, same),
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < keys.size(); ++i) out[std::string(keys[i])] = values[i];
  return out;
}

}  // namespace protocol
