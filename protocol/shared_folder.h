// The folders other users share with the signed-in user, as the shared-folder list answer
// describes them: each one's identity and owner, the user's rights on it, whether it is
// read-only, its root node and change cursor, and an optional web link and two counters for
// display.
//
// A share is read-only unless the server says otherwise, and a right the server leaves out is
// refused: the safe reading of a share the server describes sparingly. Identity, owner, rights,
// root and cursor are read strictly; the link and the counters are only shown, and an odd value
// there is dropped instead.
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

namespace protocol {

namespace json_text {
class TextReader;
class StreamReader;
}  // namespace json_text

// The user who shares the folder.
struct SharedOwner {
  std::string id;
  std::string display_name;

  static constexpr auto json_declaration() {
    namespace r = json_record;
    return r::declare<SharedOwner>("SharedOwner", r::required("id", &SharedOwner::id),
                                   r::required("display_name", &SharedOwner::display_name));
  }

  friend bool operator==(const SharedOwner&, const SharedOwner&) = default;
};

// The user's rights on a share; each is refused when the server leaves it out. The array form
// lists them in this order: view, edit, download.
struct SharedPermissions {
  bool view = false;
  bool edit = false;
  bool download = false;

  static constexpr auto json_declaration() {
    namespace r = json_record;
    using P = SharedPermissions;
    constexpr auto refused = [] { return false; };
    return r::declare<P>("SharedPermissions", r::defaulted("view", &P::view, refused),
                         r::defaulted("edit", &P::edit, refused),
                         r::defaulted("download", &P::download, refused));
  }

  friend bool operator==(const SharedPermissions&, const SharedPermissions&) = default;
};

// One shared folder. Values, copied and compared freely; not tied to any thread.
struct SharedFolder {
  std::string id;
  std::string name;
  SharedOwner owner;
  SharedPermissions permissions;
  bool read_only = true;
  std::optional<std::string> shared_at;  // as the server writes it, not read as a time
  std::string root_id = default_zero_id();
  std::string cursor;                  // the share's change cursor
  std::optional<std::string> web_url;  // passed the web-link check
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::uint64_t> file_count;

  // Strict but for the link and the two counters, which never fail the answer. In the array form
  // the first eight elements must be there ("shared_at" may be null).
  static constexpr auto json_declaration() {
    namespace r = json_record;
    using S = SharedFolder;
    return r::declare<S>(
        "SharedFolder", r::required("id", &S::id), r::required("name", &S::name),
        r::required("owner", &S::owner),
        r::defaulted("permissions", &S::permissions, [] { return SharedPermissions(); }),
        r::defaulted("read_only", &S::read_only, [] { return true; }),
        r::optional("shared_at", &S::shared_at),
        r::defaulted("root_id", &S::root_id, default_zero_id), r::required("cursor", &S::cursor),
        // lenient
        r::optional<WebUrlMember>("web_url", &S::web_url),
        r::optional<LenientU64Member>("size_bytes", &S::size_bytes),
        r::optional<LenientU64Member>("file_count", &S::file_count));
  }

  friend bool operator==(const SharedFolder&, const SharedFolder&) = default;
};

// The shared-folder list answer, in the server's order; an answer that lists nothing is empty.
struct SharedList {
  std::vector<SharedFolder> shared;

  // "shared" may be left out (no shares), but when sent it must be a list. One bad share fails
  // it all.
  static constexpr auto json_declaration() {
    return json_record::declare<SharedList>(
        "SharedList", json_record::defaulted("shared", &SharedList::shared,
                                             [] { return std::vector<SharedFolder>(); }));
  }

  // The shared-folder list at the reader's position, in its object or array form.
  static std::expected<SharedList, DecodeError> from_text(json_text::TextReader& reader);
  static std::expected<SharedList, DecodeError> from_reader(json_text::StreamReader& reader);
  // A whole answer body: the record, then nothing but whitespace.
  static std::expected<SharedList, DecodeError> body_from_text(std::string_view body);
  static std::expected<SharedList, DecodeError> body_from_reader(json_text::ByteStream& body);

  friend bool operator==(const SharedList&, const SharedList&) = default;
};

}  // namespace protocol
