// The single-text values of the archive protocol that must never be mixed up: a node's
// identifier, a content revision, an upload session's identifier and a server timestamp. Each is
// a bare JSON string on the wire and an opaque text here (never parsed), but each is its own
// type, so a revision cannot be passed where a node id is expected.
//
// Comparison is byte for byte (the planner orders node ids as byte strings), and equality is the
// only thing a revision is ever used for.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/json_record.h"

namespace protocol {

// A plain value, copied freely. `Tag` only tells the types apart.
template <class Tag>
class WrappedText {
 public:
  WrappedText() = default;
  explicit WrappedText(std::string text) : text_(std::move(text)) {}

  const std::string& text() const& { return text_; }
  std::string text() && { return std::move(text_); }
  // For a container that moves its texts to new buffers: the value must stay as it is.
  std::string& text_for_moving() & { return text_; }

  friend bool operator==(const WrappedText&, const WrappedText&) = default;
  // std::string compares through char_traits<char>, which orders bytes as unsigned values.
  friend std::strong_ordering operator<=>(const WrappedText& a, const WrappedText& b) {
    return a.text_.compare(b.text_) <=> 0;
  }

 private:
  std::string text_;
};

struct NodeIdTag {};
struct RevisionTag {};
struct UploadIdTag {};
struct TimestampTag {};

// The identifier of a remote node. "0" is the root of the personal archive; as a value read
// from the server it is an ordinary id.
using NodeId = WrappedText<NodeIdTag>;
// The server's revision of a node's content; compared for equality only.
using Revision = WrappedText<RevisionTag>;
// The identifier of an opened resumable upload.
using UploadId = WrappedText<UploadIdTag>;
// A point in time as the server wrote it, kept exactly as sent.
using Timestamp = WrappedText<TimestampTag>;

// The member reader of a wrapped text: a JSON string, else wrong type "a string".
template <class Tag>
struct WrappedTextCodec {
  using Value = WrappedText<Tag>;

  static json_record::Result<Value> from_text(json_text::Reader& reader) {
    return wrap(json_record::Text::from_text(reader));
  }
  static json_record::Result<Value> from_value(nlohmann::json& value) {
    return wrap(json_record::Text::from_value(value));
  }

 private:
  static json_record::Result<Value> wrap(json_record::Result<std::string> text) {
    if (!text) return std::unexpected(std::move(text.error()));
    return Value(std::move(*text));
  }
};

}  // namespace protocol

// Record declarations read a wrapped text without naming its reader.
template <class Tag>
struct protocol::json_record::DefaultCodec<protocol::WrappedText<Tag>> {
  using type = protocol::WrappedTextCodec<Tag>;
};

template <class Tag>
struct std::hash<protocol::WrappedText<Tag>> {
  std::size_t operator()(const protocol::WrappedText<Tag>& value) const noexcept {
    return std::hash<std::string_view>{}(value.text());
  }
};
