/*
 * Appends the diagnostic text of protocol values to the caller's string and leaves what it already
 * holds in place. Identifiers and timestamps share one wrapper helper, while each record opens a
 * RecordWriter on the same string, chains its field calls and ends with finish. The order of the
 * field calls is the order of the text. An ApiError carries an Entry, an ArchiveMoved and an
 * ErrorOrigin as optional members, so a change to one of those overloads also changes the text of
 * the errors that hold them.
 */
#include "protocol/renderings.h"

#include <array>

#include "platform/text/render.h"

namespace protocol {

namespace rendering_detail {

// The flag starts set and each underscore sets it again, so "legal_hold" gives 'L', "egal", then
// 'H', "old". Underscores are dropped, and an empty text appends nothing.
void append_camel_case(std::string& out, std::string_view wire_text) {
  bool start_of_word = true;
  for (const char c : wire_text) {
    if (c == '_') {
      start_of_word = true;
      continue;
    }
    // The plain ASCII range test keeps the result independent of the locale. A digit or capital at
    // the start of a word is copied as it is and still ends the start-of-word state.
    out += start_of_word && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    start_of_word = false;
  }
}

}  // namespace rendering_detail

void render_to(std::string& out, ErrorCode code) { out += code.display_name(); }

void render_to(std::string& out, DeviceOs os) {
  static constexpr std::array<std::string_view, 3> kNames{"Windows", "MacOs", "Linux"};
  // The ordinal indexes the table without a range check, so the names must stand in ordinal order.
  // This stops the build when the number of variants changes, but it does not notice a reordering.
  static_assert(kNames.size() == DeviceOs::kVariantCount);
  out += kNames[os.ordinal()];
}

void render_to(std::string& out, const NodeId& id) {
  platform::render::wrapper_to(out, "NodeId", id.text());
}

void render_to(std::string& out, const Revision& revision) {
  platform::render::wrapper_to(out, "Revision", revision.text());
}

void render_to(std::string& out, const UploadId& id) {
  platform::render::wrapper_to(out, "UploadId", id.text());
}

void render_to(std::string& out, const Timestamp& timestamp) {
  platform::render::wrapper_to(out, "Timestamp", timestamp.text());
}

void render_to(std::string& out, const Entry& entry) {
  platform::render::RecordWriter record(out, "Entry");
  record.field("id", entry.id)
      .field("parent_id", entry.parent_id)
      .field("name", entry.name)
      .field("path", entry.path)
      .field("kind", entry.kind)
      .field("size", entry.size)
      .field("sha256", entry.sha256)
      .field("revision", entry.revision)
      .field("status", entry.status)
      .field("read_only", entry.read_only)
      .field("downloadable", entry.downloadable)
      .field("modified_at", entry.modified_at)
      .field("shared_with_others", entry.shared_with_others)
      .field("web_url", entry.web_url);
  record.finish();
}

void render_to(std::string& out, const ArchiveMoved& moved) {
  platform::render::RecordWriter record(out, "ArchiveMoved");
  record.field("new_base_url", moved.new_base_url)
      .field("scope", moved.scope)
      .field("kind", moved.kind)
      .field("reason", moved.reason);
  record.finish();
}

void render_to(std::string& out, const ErrorOrigin& origin) {
  platform::render::RecordWriter record(out, "ErrorOrigin");
  record.field("url", origin.url)
      .field("http_status", origin.http_status)
      .field("raw_code", origin.raw_code)
      .field("reason", origin.reason)
      .field("family", origin.family)
      .field("blocked_by", origin.blocked_by);
  record.finish();
}

void render_to(std::string& out, const ApiError& error) {
  platform::render::RecordWriter record(out, "ApiError");
  record.field("code", error.code)
      .field("message", error.message)
      .field("retry_after_s", error.retry_after_s)
      .field("current", error.current)
      .field("current_offset", error.current_offset)
      .field("min_version", error.min_version)
      .field("moved", error.moved)
      .field("origin", error.origin);
  record.finish();
}

}  // namespace protocol
