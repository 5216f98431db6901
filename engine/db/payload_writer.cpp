/*
 * Builds JSON text straight into the caller's string: the constructor writes the opening brace,
 * every member goes through key() for its comma, name and colon, and finish() closes the object.
 */
#include "engine/db/payload_writer.h"

#include "platform/check.h"
#include "protocol/compact_json.h"

namespace engine::payload_writer {

void append_text(std::string& out, std::string_view text) {
  protocol::append_compact_text(out, text);
}

Object::Object(std::string& out) : out_(out) { out_ += '{'; }

std::string& Object::key(std::string_view name) {
  CHECK(!finished_, "no member after an object is finished");
  // any_ turns true with the first member, so two members give {"a":1,"b":2}, with no comma after
  // the opening brace.
  if (any_) out_ += ',';
  any_ = true;
  append_text(out_, name);
  out_ += ':';
  return out_;
}

void Object::text_member(std::string_view name, std::string_view value) {
  append_text(key(name), value);
}

void Object::unsigned_member(std::string_view name, std::uint64_t value) {
  key(name) += std::to_string(value);
}

void Object::signed_member(std::string_view name, std::int64_t value) {
  key(name) += std::to_string(value);
}

void Object::bool_member(std::string_view name, bool value) {
  key(name) += value ? "true" : "false";
}

void Object::null_member(std::string_view name) { key(name) += "null"; }

void Object::finish() {
  // A second brace would corrupt whatever the caller has appended since.
  CHECK(!finished_, "an object is finished once");
  out_ += '}';
  finished_ = true;
}

}  // namespace engine::payload_writer
