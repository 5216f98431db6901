// What the client sends when it uploads a file: the opening of a resumable upload, its commit as
// a new file or as an overwrite, and the metadata of a direct (one-request) upload, all built
// around `CommitTarget`, which says how the upload becomes a node.
//
// The bodies are JSON values with their members in ascending byte order of the names, nested
// ones included (`nlohmann::json` keeps them so); how they are written on the wire is the
// client's. Wherever a new file's parent is written it follows the root rule: the parent is
// JSON null when the addressed space's root id is "0" and the parent is that root, its id text
// in every other case. The caller passes the root id of the space the request addresses; it is
// never assumed.
//
// `CommitTarget` also has a stored form, kept inside the engine's queued uploads: compact, "mode"
// first, the parent always as text (the null belongs to the wire only).
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/decode_error.h"
#include "protocol/ids.h"

namespace protocol {

namespace json_text {
class Reader;
}  // namespace json_text

// The header that carries the direct upload's metadata.
inline constexpr std::string_view kUploadMetadataHeader = "X-Upload-Metadata";

// A parent node id as a request body names it, by the root rule: null for the root of a space
// whose root id is "0", the id text otherwise.
nlohmann::json parent_id_json(const NodeId& parent, std::string_view space_root_id);

// How an upload becomes a node. A plain value, copied freely.
class CommitTarget {
 public:
  // A new file in the folder `parent_id`.
  struct NewFile {
    NodeId parent_id;
    std::string name;
    friend bool operator==(const NewFile&, const NewFile&) = default;
  };
  // A new version of the file `node_id`, which must still have the revision `if_match`.
  struct Overwrite {
    NodeId node_id;
    Revision if_match;
    friend bool operator==(const Overwrite&, const Overwrite&) = default;
  };

  // An empty new-file target: what a record decoder starts from before it reads the member.
  CommitTarget() : target_(NewFile{}) {}
  CommitTarget(NewFile target) : target_(std::move(target)) {}    // NOLINT: implicit by design
  CommitTarget(Overwrite target) : target_(std::move(target)) {}  // NOLINT: implicit by design

  const NewFile* new_file() const { return std::get_if<NewFile>(&target_); }
  const Overwrite* overwrite() const { return std::get_if<Overwrite>(&target_); }

  // The wire form: {"mode":"new_file","name":…,"parent_id":…} (root rule) or
  // {"if_match":…,"mode":"overwrite","node_id":…}.
  nlohmann::json to_json_value(std::string_view space_root_id) const;

  // The stored form, members in this order: {"mode":"new_file","parent_id":…,"name":…} or
  // {"mode":"overwrite","node_id":…,"if_match":…}.
  nlohmann::ordered_json to_stored_value() const;
  // The stored form as compact text.
  std::string serialize() const;

  // Reads the stored form at the reader's position: an object whose "mode" may stand anywhere;
  // the variant's two members required and texts, unknown members skipped, a repeated member,
  // a missing "mode" or a mode other than the two an error.
  static std::expected<CommitTarget, DecodeError> from_stored(json_text::Reader& reader);
  // The stored form as a whole text: the object, then nothing but whitespace.
  static std::expected<CommitTarget, DecodeError> deserialize(std::string_view text);

  friend bool operator==(const CommitTarget&, const CommitTarget&) = default;

 private:
  std::variant<NewFile, Overwrite> target_;
};

// The stored form as a member reader of a record declaration:
//   json_record::required<StoredCommitTargetMember>("target", &Upload::target)
struct StoredCommitTargetMember {
  using Value = CommitTarget;
  static std::expected<CommitTarget, DecodeError> from_text(json_text::Reader& reader) {
    return CommitTarget::from_stored(reader);
  }
};

// The body that opens a resumable upload.
struct UploadOpenRequest {
  // Where the upload will go, when already known; it is not written as such (see to_json_value).
  std::optional<CommitTarget> target;
  // The node's name, written only together with a target.
  std::string name;
  std::string sha256;  // lower-case hex SHA-256 of the content
  std::optional<std::string> client_modified_at;
  std::uint64_t size = 0;

  // "size", "sha256", "client_modified_at" when present; with a target also "name" and the
  // target's node: "node_id" for an overwrite, "parent_id" (root rule) for a new file.
  nlohmann::json to_json_value(std::string_view space_root_id) const;

  friend bool operator==(const UploadOpenRequest&, const UploadOpenRequest&) = default;
};

// The body that commits a finished upload.
struct CommitRequest {
  CommitTarget target;
  UploadId upload_id;

  // {"target":…,"upload_id":…}, the target in its wire form.
  nlohmann::json to_json_value(std::string_view space_root_id) const;

  friend bool operator==(const CommitRequest&, const CommitRequest&) = default;
};

// What a direct upload says about the file it carries. Not a body: it travels in the header
// "X-Upload-Metadata" while the body is the file's content.
struct DirectUploadMetadata {
  CommitTarget target;
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;

  // {"name":…,"sha256":…,"size":…,"target":…}, the target in its wire form.
  nlohmann::json to_json_value(std::string_view space_root_id) const;
  // The header's value: the compact text of that value in URL-safe Base64 without padding, so
  // it never holds "+", "/" or "=".
  std::string header_value(std::string_view space_root_id) const;

  friend bool operator==(const DirectUploadMetadata&, const DirectUploadMetadata&) = default;
};

}  // namespace protocol
