// The writer of the indented JSON request bodies of the sign-in exchange (the bodies the server
// receives byte for byte as written here): one member per line, two blanks per level, members
// in the order they are written, ": " after each name, no line break after the final "}".
// Texts are written as JSON strings with the escapes of RFC 8259 for the quotation mark, the
// backslash and the control characters; every other character is written as itself in UTF-8.
//
// A body is written as
//
//   std::string out;
//   json_pretty::Object body(out, 0);
//   json_pretty::write_text_field(body, "refresh_token", token);
//   body.finish();
//
// Writing cannot fail.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "protocol/wire_enums.h"

namespace protocol {
struct DeviceInfo;
}  // namespace protocol

namespace protocol::json_pretty {

// Appends `text` as a JSON string.
void append_string(std::string& out, std::string_view text);

// One object being written, `depth` levels below the body's top. Lives on the stack of the
// writing thread for one object; `finish` is called once, after its last member.
class Object {
 public:
  // Writes the opening brace.
  Object(std::string& out, std::size_t depth);
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // The separator, the indentation and the quoted name with ": ", leaving the output ready for
  // the member's value.
  void begin_member(std::string_view name);
  // The closing brace, on a line of its own when the object had members.
  void finish();

  std::string& out() { return out_; }
  std::size_t depth() const { return depth_; }

 private:
  void indent(std::size_t depth);

  std::string& out_;
  std::size_t depth_;
  bool any_ = false;
  bool finished_ = false;
};

// Writes one member whose value `write_value(out)` appends.
template <class WriteValue>
void write_field(Object& object, std::string_view name, WriteValue&& write_value) {
  object.begin_member(name);
  write_value(object.out());
}

void write_text_field(Object& object, std::string_view name, std::string_view text);
void write_os_field(Object& object, std::string_view name, DeviceOs os);
void write_two_factor_method_field(Object& object, std::string_view name, TwoFactorMethod method);
// The device description as a nested object one level deeper.
void write_device_field(Object& object, std::string_view name, const DeviceInfo& device);
// As write_device_field, or null when there is no device.
void write_optional_device_field(Object& object, std::string_view name, const DeviceInfo* device);

}  // namespace protocol::json_pretty
