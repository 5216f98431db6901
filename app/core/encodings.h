// How every JSON document the page receives is written. Each writer builds an
// `nlohmann::ordered_json` whose members are inserted in the document's own order, and the text is
// `protocol::compact_json` of that value, so the escaping is the one of the whole project and the
// value a caller reads (the notifications do) is exactly what the page receives.
//
// Rules the documents share:
// - a record's members come in declaration order; an absent optional is null, unless the
//   document leaves that member out;
// - numbers are integers only, never floating point;
// - a list keeps its stored order; a map is written in ascending key order: byte order for text
//   keys, declaration order for enumeration keys (both are `std::map` orders);
// - an enumeration is written by its wire name from its `WireEnum` table;
// - a tagged value writes its tag first;
// - a path must be valid UTF-8, or the write fails with `kPathNotUtf8` and gives no text.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::view {

using Json = nlohmann::ordered_json;

// The failure of a document that holds a path which is not UTF-8 text.
inline constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";

// The text of a document, or the failure's text.
using WriteResult = std::expected<std::string, std::string>;

// An absent value as null; a present one as itself, or an enumeration by its wire name.
template <typename T>
Json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  if constexpr (requires { value->wire_name(); }) {
    return value->wire_name();
  } else {
    return *value;
  }
}

// An absent value as null; a present one as `write` makes it.
template <typename T, typename Write>
Json or_null(const std::optional<T>& value, Write write) {
  return value ? Json(write(*value)) : Json(nullptr);
}

// A list of texts as an array, in order; [] when empty.
Json text_array(const std::vector<std::string>& texts);

// The elements of `items`, each as `write` makes it, in order.
template <typename T, typename Write>
Json array_of(const std::vector<T>& items, Write write) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(items.size());
  for (const T& item : items) out.push_back(write(item));
  return out;
}

// An empty object with room for `members` members: the large lists (a selection holds one object
// per remote folder) would otherwise grow each object's member list several times.
inline Json record(std::size_t members) {
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(members);
  return out;
}

}  // namespace app::view
