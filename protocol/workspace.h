// The team workspaces the signed-in user takes part in, as the workspace list answer describes
// them: each one's identity, the user's role and rights in it, its root node and change cursor,
// and an optional web link and two counters for display.
//
// Identity, role, rights, root and cursor are read strictly, so a workspace the client would
// synchronise wrongly fails the whole answer; the link and the counters are only shown, and an
// odd value there is dropped instead.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/decode_error.h"
#include "protocol/json_record.h"
#include "protocol/json_text/byte_stream.h"
#include "protocol/json_text/lenient_readers.h"
#include "protocol/wire_enums.h"

namespace protocol {

namespace json_text {
class TextReader;
class StreamReader;
}  // namespace json_text

// The user's rights in a workspace. A right the server leaves out: viewing and downloading are
// granted, the others refused.
struct WorkspacePermissions {
  bool view = true;
  bool download = true;
  bool create = false;
  bool update = false;
  bool delete_ = false;  // "delete" on the wire
  bool move = false;
  bool restore = false;

  // Every right is a strict flag; only an absent one takes its default, in either form.
  static constexpr auto json_declaration() {
    namespace r = json_record;
    using P = WorkspacePermissions;
    constexpr auto granted = [] { return true; };
    constexpr auto refused = [] { return false; };
    return r::declare<P>(
        "WorkspacePermissions", r::defaulted("view", &P::view, granted),
        r::defaulted("download", &P::download, granted),
        r::defaulted("create", &P::create, refused), r::defaulted("update", &P::update, refused),
        r::defaulted("delete", &P::delete_, refused), r::defaulted("move", &P::move, refused),
        r::defaulted("restore", &P::restore, refused));
  }

  friend bool operator==(const WorkspacePermissions&, const WorkspacePermissions&) = default;
};

// One workspace. Values, copied and compared freely; not tied to any thread.
struct WorkspaceInfo {
  std::string id;
  std::string name;
  WorkspaceRole role = WorkspaceRole::Unknown;
  std::optional<std::string> role_label;  // the role as the server words it
  WorkspacePermissions permissions;
  std::string root_id = default_zero_id();
  std::string cursor;                  // the workspace's change cursor
  std::optional<std::string> web_url;  // passed the web-link check
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::uint64_t> file_count;

  // Strict but for the link and the two counters, which never fail the answer. In the array form
  // the first seven elements must be there ("role_label" may be null).
  static constexpr auto json_declaration() {
    namespace r = json_record;
    using W = WorkspaceInfo;
    return r::declare<W>("WorkspaceInfo", r::required("id", &W::id), r::required("name", &W::name),
                         r::required("role", &W::role), r::optional("role_label", &W::role_label),
                         r::required("permissions", &W::permissions),
                         r::defaulted("root_id", &W::root_id, default_zero_id),
                         r::required("cursor", &W::cursor),
                         // lenient
                         r::optional<WebUrlMember>("web_url", &W::web_url),
                         r::optional<LenientU64Member>("size_bytes", &W::size_bytes),
                         r::optional<LenientU64Member>("file_count", &W::file_count));
  }

  friend bool operator==(const WorkspaceInfo&, const WorkspaceInfo&) = default;
};

// The workspace list answer, in the server's order.
struct WorkspaceList {
  std::vector<WorkspaceInfo> workspaces;

  // "workspaces" is required: an answer without it is no list. One bad workspace fails it all.
  static constexpr auto json_declaration() {
    return json_record::declare<WorkspaceList>(
        "WorkspaceList", json_record::required("workspaces", &WorkspaceList::workspaces));
  }

  // The workspace list at the reader's position, in its object or array form.
  static std::expected<WorkspaceList, DecodeError> from_text(json_text::TextReader& reader);
  static std::expected<WorkspaceList, DecodeError> from_reader(json_text::StreamReader& reader);
  // A whole answer body: the record, then nothing but whitespace.
  static std::expected<WorkspaceList, DecodeError> body_from_text(std::string_view body);
  static std::expected<WorkspaceList, DecodeError> body_from_reader(json_text::ByteStream& body);

  friend bool operator==(const WorkspaceList&, const WorkspaceList&) = default;
};

}  // namespace protocol
