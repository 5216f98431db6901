// Member readers the layout files share: a folder name that must be one path component, a set
// of ids, and a map from id to record.
//
// The fleet renames, trashes and moves folders of the user's root by the names these files
// hold, so a name that would reach outside its parent ("", ".", "..", "/" or NUL inside) makes
// the whole file unusable rather than being acted on.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/fs/fs_error.h"
#include "platform/fs/whole_file.h"
#include "protocol/json_record.h"
#include "protocol/json_text/reader.h"
#include "protocol/json_text/readers.h"
#include "protocol/json_text/record.h"
#include "service/state/state_file.h"

namespace service::state {

// Ids in ascending byte order, each once.
using IdSet = std::set<std::string, std::less<>>;

// True when `name` names an entry directly inside a folder: not empty, not "." or "..", without
// "/" or NUL.
bool is_one_component(std::string_view name);

// A JSON text that is one path component.
struct FolderNameMember {
  using Value = std::string;
  static protocol::json_record::Result<std::string> from_text(protocol::json_text::Reader& reader);
};

// A JSON array of texts; a text given twice is kept once.
struct IdSetMember {
  using Value = IdSet;
  static protocol::json_record::Result<IdSet> from_text(protocol::json_text::Reader& reader);
};

// A JSON object whose member names are ids and whose values are each read by C; when an id
// stands twice the later value is kept (a map, unlike a record, takes a repeated key).
template <typename C>
struct IdMapOf {
  using Value = std::map<std::string, typename C::Value, std::less<>>;

  static protocol::json_record::Result<Value> from_text(protocol::json_text::Reader& reader) {
    const int c = reader.peek_after_whitespace();
    if (c != '{') {
      if (c == protocol::json_text::kEnd) {
        return std::unexpected(reader.fail_end(protocol::DecodeErrorKind::EofWhileParsingValue));
      }
      return std::unexpected(protocol::json_text::wrong_type_here(reader, "a map"));
    }
    if (auto entered = reader.enter(); !entered) return std::unexpected(entered.error());
    reader.advance();
    Value map;
    for (bool first = true;; first = false) {
      auto more = reader.next_member(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      auto key = reader.read_key();
      if (!key) return std::unexpected(std::move(key.error()));
      std::string id(*key);
      if (auto colon = reader.read_colon(); !colon) return std::unexpected(colon.error());
      auto value = C::from_text(reader);
      if (!value) return std::unexpected(std::move(value.error()));
      map.insert_or_assign(std::move(id), std::move(*value));
    }
    reader.close();
    reader.leave();
    return map;
  }
};

// Loading and saving a layout file `file` of the state folder: a missing, unusable or malformed
// file gives the default record; a save replaces the file whole with the pretty text.
template <typename R>
R load_layout_file(const std::string& state_folder, std::string_view file) {
  std::optional<R> record =
      record_of(read_state_file<R>(platform::std_fs::path_in(state_folder, file), &R::from_json));
  return record ? std::move(*record) : R{};
}
[[nodiscard]] platform::FsResult<void> save_layout_file(const std::string& state_folder,
                                                        std::string_view file,
                                                        const nlohmann::ordered_json& value);

// The JSON forms the layouts write: a text or null; ids as an array in byte order.
nlohmann::ordered_json name_json(const std::optional<std::string>& name);
nlohmann::ordered_json id_set_json(const IdSet& ids);

}  // namespace service::state
