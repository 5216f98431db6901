// A queued remote operation as the state store keeps it: one ops row per operation, its payload
// the compact JSON text written here. A store written by one run is read by the next, so the
// member names, their order and the form of absent values are a stored file format.
//
// The text is an object with one member named after the variant, whose value holds the
// variant's fields in declaration order: {"Trash":{"node":"7001","if_match":"3"}}. Reading is
// strict: one variant member, no repeated member, nothing but whitespace after the object;
// unknown members inside a variant are skipped (and lost on the next rewrite).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/decode_error.h"
#include "protocol/ids.h"
#include "protocol/json_record.h"
#include "protocol/upload_bodies.h"

namespace engine {

namespace payload_codecs {

// A JSON text read into one of the protocol's wrapped texts (node ids, revisions).
template <typename W>
struct WrappedTextOf {
  using Value = W;
  static protocol::json_record::Result<W> from_text(protocol::json_text::Reader& reader) {
    auto text = protocol::json_record::Text::from_text(reader);
    if (!text) return std::unexpected(std::move(text.error()));
    return W(std::move(*text));
  }
};

// An integer from -9223372036854775808 to 9223372036854775807: "i64". Beyond that range: wrong
// value; a fraction or an exponent: wrong type.
struct I64 {
  using Value = std::int64_t;
  static protocol::json_record::Result<std::int64_t> from_text(protocol::json_text::Reader& reader);
};

using NodeIdText = WrappedTextOf<protocol::NodeId>;
using RevisionText = WrappedTextOf<protocol::Revision>;

}  // namespace payload_codecs

// The identity of a local file when an upload of it was queued; a later pass compares it with
// the file as it is then.
struct StatSnap {
  std::uint64_t file_id = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // nanoseconds since 1970, negative before

  static constexpr auto json_declaration() {
    namespace r = protocol::json_record;
    return r::declare<StatSnap>("StatSnap", r::required("file_id", &StatSnap::file_id),
                                r::required("size", &StatSnap::size),
                                r::required<payload_codecs::I64>("mtime_ns", &StatSnap::mtime_ns));
  }

  friend bool operator==(const StatSnap&, const StatSnap&) = default;
};

// A plain value, copied freely.
class OpKind {
 public:
  // A local folder to be created on the server.
  struct CreateFolder {
    std::string local_path;  // relative to the synced root, components joined with "/"
    protocol::NodeId parent;
    std::string name;                          // the last component of local_path
    std::optional<std::uint64_t> dir_file_id;  // the local folder's file identifier

    static constexpr auto json_declaration() {
      namespace r = protocol::json_record;
      using C = CreateFolder;
      return r::declare<C>(
          "variant OpKind::CreateFolder", r::required("local_path", &C::local_path),
          r::required<payload_codecs::NodeIdText>("parent", &C::parent),
          r::required("name", &C::name), r::optional("dir_file_id", &C::dir_file_id));
    }
    friend bool operator==(const CreateFolder&, const CreateFolder&) = default;
  };

  // A local file to be sent to the server.
  struct Upload {
    std::string local_path;
    protocol::CommitTarget target;  // a new file or an overwrite
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
    StatSnap stat;
    std::optional<std::string> upload_id;  // once the server opened a session
    bool committing = false;               // true once the commit step has begun
    bool direct = false;                   // one direct upload instead of a session

    static constexpr auto json_declaration() {
      namespace r = protocol::json_record;
      using U = Upload;
      return r::declare<U>("variant OpKind::Upload", r::required("local_path", &U::local_path),
                           r::required<protocol::StoredCommitTargetMember>("target", &U::target),
                           r::required("size", &U::size), r::required("sha256", &U::sha256),
                           r::required("stat", &U::stat), r::optional("upload_id", &U::upload_id),
                           r::required("committing", &U::committing),
                           r::defaulted("direct", &U::direct, [] { return false; }));
    }
    friend bool operator==(const Upload&, const Upload&) = default;
  };

  // A move or rename to be made on the server.
  struct Move {
    protocol::NodeId node;
    protocol::Revision if_match;  // the revision the server must still hold
    protocol::NodeId new_parent;
    std::string new_name;    // the name on the server
    std::string local_name;  // the name in the local destination folder

    static constexpr auto json_declaration() {
      namespace r = protocol::json_record;
      using M = Move;
      return r::declare<M>(
          "variant OpKind::Move", r::required<payload_codecs::NodeIdText>("node", &M::node),
          r::required<payload_codecs::RevisionText>("if_match", &M::if_match),
          r::required<payload_codecs::NodeIdText>("new_parent", &M::new_parent),
          r::required("new_name", &M::new_name), r::required("local_name", &M::local_name));
    }
    friend bool operator==(const Move&, const Move&) = default;
  };

  // A node to be moved to the server's trash.
  struct Trash {
    protocol::NodeId node;
    protocol::Revision if_match;
    std::optional<std::string> operation;  // the deletion this node belongs to, a UUID text

    static constexpr auto json_declaration() {
      namespace r = protocol::json_record;
      using T = Trash;
      return r::declare<T>("variant OpKind::Trash",
                           r::required<payload_codecs::NodeIdText>("node", &T::node),
                           r::required<payload_codecs::RevisionText>("if_match", &T::if_match),
                           r::optional("operation", &T::operation));
    }
    friend bool operator==(const Trash&, const Trash&) = default;
  };

  using Variant = std::variant<CreateFolder, Upload, Move, Trash>;

  OpKind(CreateFolder op) : op_(std::move(op)) {}  // NOLINT: implicit by design
  OpKind(Upload op) : op_(std::move(op)) {}        // NOLINT: implicit by design
  OpKind(Move op) : op_(std::move(op)) {}          // NOLINT: implicit by design
  OpKind(Trash op) : op_(std::move(op)) {}         // NOLINT: implicit by design

  const Variant& get() const { return op_; }
  Variant& get() { return op_; }

  // The payload text; never fails.
  std::string serialize() const;

  friend bool operator==(const OpKind&, const OpKind&) = default;

 private:
  Variant op_;
};

}  // namespace engine

namespace engine::db {

// Reads a payload written by OpKind::serialize: the one object, then only whitespace.
std::expected<OpKind, protocol::DecodeError> parse_op_payload(std::string_view text);

}  // namespace engine::db
