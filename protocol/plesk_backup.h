// The organisation's Plesk backup folder, as the Plesk backup answer describes it: whether the
// organisation has one, and if so its identity, name, size, root node and change cursor. The
// folder holds the hosting panel's backups; it is read-only unless the server says otherwise.
//
// Every member is read strictly: only "id" and "cursor" must be sent, and an absent member takes
// its default, but a member that is sent must have its JSON type.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/decode_error.h"
#include "protocol/json_record.h"
#include "protocol/json_text/byte_stream.h"
#include "protocol/json_text/lenient_readers.h"

namespace protocol {

namespace json_text {
class TextReader;
class StreamReader;
}  // namespace json_text

// The Plesk backup folder. Values, copied and compared freely; not tied to any thread.
struct PleskBackupFolder {
  // The name of a folder the server does not name.
  static std::string default_name() { return "Backup Plesk"; }

  std::string id;
  std::string name = default_name();
  bool read_only = true;
  std::uint64_t size = 0;   // bytes
  std::uint64_t files = 0;  // number of files
  std::string root_id = default_zero_id();
  std::string cursor;  // the folder's change cursor

  // A default replaces only an absent member: a null fails like any other wrong type. In the
  // array form all seven elements must be there.
  static constexpr auto json_declaration() {
    namespace r = json_record;
    using P = PleskBackupFolder;
    constexpr auto zero = [] { return std::uint64_t{0}; };
    return r::declare<P>(
        "PleskBackupFolder", r::required("id", &P::id),
        r::defaulted("name", &P::name, default_name),
        r::defaulted("read_only", &P::read_only, [] { return true; }),
        r::defaulted("size", &P::size, zero), r::defaulted("files", &P::files, zero),
        r::defaulted("root_id", &P::root_id, default_zero_id), r::required("cursor", &P::cursor));
  }

  friend bool operator==(const PleskBackupFolder&, const PleskBackupFolder&) = default;
};

// The Plesk backup answer: the folder, or none when the organisation has no such folder.
struct PleskBackupInfo {
  std::optional<PleskBackupFolder> plesk_backup;

  static constexpr auto json_declaration() {
    return json_record::declare<PleskBackupInfo>(
        "PleskBackupInfo", json_record::optional("plesk_backup", &PleskBackupInfo::plesk_backup));
  }

  // The Plesk backup answer at the reader's position, in its object or array form.
  static std::expected<PleskBackupInfo, DecodeError> from_text(json_text::TextReader& reader);
  static std::expected<PleskBackupInfo, DecodeError> from_reader(json_text::StreamReader& reader);
  // A whole answer body: the record, then nothing but whitespace.
  static std::expected<PleskBackupInfo, DecodeError> body_from_text(std::string_view body);
  static std::expected<PleskBackupInfo, DecodeError> body_from_reader(json_text::ByteStream& body);

  friend bool operator==(const PleskBackupInfo&, const PleskBackupInfo&) = default;
};

}  // namespace protocol
