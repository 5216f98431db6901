/*
 * Turns upload descriptions into JSON request bodies and reads commit targets back from their
 * stored text. One template writes both the wire and the stored form of a target, and
 * parent_id_json decides how a new file's parent appears in the bodies. Reading runs from
 * deserialize through from_stored to read_stored_members, all on one reader: from_stored steps
 * past the opening brace, read_stored_members gathers the members and closes the object, and
 * deserialize then checks the end. Writer and reader use the same mode texts, so the two must stay
 * in step.
 */
#include "protocol/upload_bodies.h"

#include <array>
#include <cstddef>
#include <optional>

#include "platform/encoding/base64.h"
#include "protocol/compact_json.h"
#include "protocol/json_text/reader.h"
#include "protocol/json_text/readers.h"
#include "protocol/json_value/readers.h"

namespace protocol {
namespace {

// The tag texts of the two targets, in their one place.
constexpr std::string_view kModeKey = "mode";
constexpr std::string_view kNewFileMode = "new_file";
constexpr std::string_view kOverwriteMode = "overwrite";
// The accepted modes, as listed in the error for an unknown one.
constexpr std::array<std::string_view, 2> kModes{kNewFileMode, kOverwriteMode};

// What a stored target read from the wrong kind of value expected.
constexpr std::string_view kStoredExpectation = "internally tagged enum CommitTarget";

// The members of both variants. Which two belong to the target is known only once "mode" has
// been read, which may come last, so their values are kept whole until then; the other
// variant's members are then unknown members and never looked at.
enum Field : std::size_t { ParentId, Name, NodeIdField, IfMatch, kFieldCount };
// Keep the order of Field, because the index found by field_of is used as a Field: "node_id" gives
// 2, which is NodeIdField.
constexpr std::array<std::string_view, kFieldCount> kFieldKeys{"parent_id", "name", "node_id",
                                                               "if_match"};

std::optional<std::size_t> field_of(std::string_view key) {
  for (std::size_t i = 0; i < kFieldKeys.size(); ++i) {
    if (kFieldKeys[i] == key) return i;
  }
  return std::nullopt;
}

using Buffered = std::array<std::optional<nlohmann::json>, kFieldCount>;

// One member of the variant, which must be there and be a text.
std::expected<std::string, DecodeError> take_text(json_text::Reader& reader, Buffered& fields,
                                                  Field field) {
  // The object has been read to its end by now, so the error is located at the closing brace. A
  // buffered JSON null still fills its slot, so it goes on to read_string instead of counting as
  // missing.
  if (!fields[field]) {
    return std::unexpected(
        reader.located(DecodeError::missing_field(std::string(kFieldKeys[field]))));
  }
  auto text = json_value::read_string(*fields[field]);
  if (!text) return std::unexpected(reader.located(std::move(text.error())));
  return text;
}

std::expected<CommitTarget, DecodeError> read_stored_members(json_text::Reader& reader) {
  std::optional<std::string> mode;
  Buffered fields;
  for (bool first = true;; first = false) {
    auto more = reader.next_member(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto key = reader.read_key();
    if (!key) return std::unexpected(std::move(key.error()));
    const bool is_mode = *key == kModeKey;
    const std::optional<std::size_t> field = is_mode ? std::nullopt : field_of(*key);
    // A filled slot marks a member already seen, so a second one is refused before its value is
    // read. This holds for all four fields whatever the mode: two "if_match" members fail even for
    // a new file. Repeated unknown members pass.
    if ((is_mode && mode) || (field && fields[*field])) {
      return std::unexpected(reader.located(DecodeError::duplicate_field(std::string(*key))));
    }
    if (auto colon = reader.read_colon(); !colon) return std::unexpected(colon.error());
    if (is_mode) {
      auto text = json_text::string_from_text(reader);
      if (!text) return std::unexpected(std::move(text.error()));
      mode = std::move(*text);
    } else if (field) {
      auto value = reader.read_any_value();
      if (!value) return std::unexpected(std::move(value.error()));
      fields[*field] = std::move(*value);
    } else if (auto skipped = reader.skip_value(); !skipped) {
      return std::unexpected(skipped.error());
    }
  }
  // The reader stands at the closing brace.
  if (!mode)
    return std::unexpected(reader.located(DecodeError::missing_field(std::string(kModeKey))));
  // Starts as the error for an unknown mode and is replaced when a branch below matches, so a mode
  // such as "append" falls through both and comes back as this error.
  std::expected<CommitTarget, DecodeError> target =
      std::unexpected(reader.located(DecodeError::unknown_variant(*mode, kModes)));
  if (*mode == kNewFileMode) {
    // parent_id is taken first, so it is the one reported when name is missing too.
    auto parent = take_text(reader, fields, ParentId);
    if (!parent) return std::unexpected(std::move(parent.error()));
    auto name = take_text(reader, fields, Name);
    if (!name) return std::unexpected(std::move(name.error()));
    target = CommitTarget::NewFile{NodeId(std::move(*parent)), std::move(*name)};
  } else if (*mode == kOverwriteMode) {
    auto node = take_text(reader, fields, NodeIdField);
    if (!node) return std::unexpected(std::move(node.error()));
    auto revision = take_text(reader, fields, IfMatch);
    if (!revision) return std::unexpected(std::move(revision.error()));
    target = CommitTarget::Overwrite{NodeId(std::move(*node)), Revision(std::move(*revision))};
  }
  // The object is closed only for a good target; after an unknown mode the reader is still at the
  // brace.
  if (target) reader.close();
  return target;
}

// Both forms of a target, which differ only in how the parent is written and in the member order
// (which an `ordered_json` keeps as written here: "mode" first).
template <typename Json, typename ParentValue>
Json target_value(const CommitTarget& target, ParentValue parent_value) {
  Json value = Json::object();
  if (const CommitTarget::NewFile* new_file = target.new_file()) {
    value[kModeKey] = kNewFileMode;
    value["parent_id"] = parent_value(new_file->parent_id);
    value["name"] = new_file->name;
  } else {
    // The target holds one of two kinds, so a null new_file() means that overwrite() can be
    // dereferenced.
    const CommitTarget::Overwrite& overwrite = *target.overwrite();
    value[kModeKey] = kOverwriteMode;
    value["node_id"] = overwrite.node_id.text();
    value["if_match"] = overwrite.if_match.text();
  }
  return value;
}

}  // namespace

// With root "0", parent "0" gives null and parent "7" gives "7". With root "812", parent "812"
// stays "812" and parent "0" stays "0", since both conditions must hold.
nlohmann::json parent_id_json(const NodeId& parent, std::string_view space_root_id) {
  if (space_root_id == "0" && parent.text() == space_root_id) return nullptr;
  return parent.text();
}

nlohmann::json CommitTarget::to_json_value(std::string_view space_root_id) const {
  return target_value<nlohmann::json>(
      *this, [&](const NodeId& parent) { return parent_id_json(parent, space_root_id); });
}

nlohmann::ordered_json CommitTarget::to_stored_value() const {
  return target_value<nlohmann::ordered_json>(*this,
                                              [](const NodeId& parent) { return parent.text(); });
}

std::string CommitTarget::serialize() const { return compact_json(to_stored_value()); }

std::expected<CommitTarget, DecodeError> CommitTarget::from_stored(json_text::Reader& reader) {
  const int c = reader.peek_after_whitespace();
  if (c != '{') {
    if (c == json_text::kEnd) {
      return std::unexpected(reader.fail_end(DecodeErrorKind::EofWhileParsingValue));
    }
    return std::unexpected(json_text::wrong_type_here(reader, kStoredExpectation));
  }
  // When enter refuses, the function returns without calling leave. Once it has succeeded, leave
  // runs whether or not the members could be read, so the two calls stay paired.
  if (auto entered = reader.enter(); !entered) return std::unexpected(entered.error());
  // The brace was only peeked at so far, and read_stored_members expects to start after it.
  reader.advance();
  auto target = read_stored_members(reader);
  reader.leave();
  return target;
}

std::expected<CommitTarget, DecodeError> CommitTarget::deserialize(std::string_view text) {
  json_text::TextReader reader(text);
  auto target = from_stored(reader);
  // An error inside the object is returned before the text after it is looked at.
  if (!target) return target;
  if (auto finished = reader.finish(); !finished) return std::unexpected(finished.error());
  return target;
}

nlohmann::json UploadOpenRequest::to_json_value(std::string_view space_root_id) const {
  nlohmann::json value = nlohmann::json::object();
  value["size"] = size;
  value["sha256"] = sha256;
  // Left out when absent, not written as null.
  if (client_modified_at) value["client_modified_at"] = *client_modified_at;
  if (target) {
    value["name"] = name;
    // Just the name and the node are given here; the mode and an overwrite's if_match go out with
    // the target in CommitRequest.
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
  // This is the struct's own name; a new-file target carries one inside it as well.
  value["name"] = name;
  value["size"] = size;
  value["sha256"] = sha256;
  return value;
}

// The name may hold characters that do not fit in a header, such as non-ASCII letters, so the
// whole compact text is encoded and not just parts of it.
std::string DirectUploadMetadata::header_value(std::string_view space_root_id) const {
  return platform::base64url_encode_unpadded(compact_json(to_json_value(space_root_id)));
}

}  // namespace protocol
