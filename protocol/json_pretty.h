// The writer of indented JSON: the request bodies of the sign-in exchange (which the server
// receives byte for byte as written here) and the settings file. One member or element per line,
// two blanks per level, members in the order they are written, ": " after each name, no line break
// after the final "}". Texts are written as JSON strings with the escapes of RFC 8259 for the
// quotation mark, the backslash and the control characters; every other character is written as
// itself in UTF-8.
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
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/wire_enums.h"

namespace protocol {
struct DeviceInfo;
}  // namespace protocol

namespace protocol::json_pretty {

// Appends `text` as a JSON string.
void append_string(std::string& out, std::string_view text);

// What objects and arrays share: items on lines of their own one level deeper, the closing
// bracket on a line of its own, an empty one closed at once ("{}", "[]"). Lives on the stack of
// the writing thread for one object or array; `finish` is called once, after its last item.
class Container {
 public:
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  // The closing bracket, on a line of its own when there were items.
  void finish();

  std::string& out() { return out_; }
  std::size_t depth() const { return depth_; }

 protected:
  // Writes the opening bracket.
  Container(std::string& out, std::size_t depth, char open, char close);
  // The separator and the indentation of the next item.
  void begin_item();

 private:
  void indent(std::size_t depth);

  std::string& out_;
  std::size_t depth_;
  char close_;
  bool any_ = false;
  bool finished_ = false;
};

// One object being written, `depth` levels below the body's top.
class Object : public Container {
 public:
  Object(std::string& out, std::size_t depth) : Container(out, depth, '{', '}') {}

  // The separator, the indentation and the quoted name with ": ", leaving the output ready for
  // the member's value.
  void begin_member(std::string_view name);
};

// One array being written, `depth` levels below the body's top.
class Array : public Container {
 public:
  Array(std::string& out, std::size_t depth) : Container(out, depth, '[', ']') {}

  // The separator and the indentation, leaving the output ready for the element.
  void begin_element() { begin_item(); }
};

// Writes one member whose value `write_value(out)` appends.
template <class WriteValue>
void write_field(Object& object, std::string_view name, WriteValue&& write_value) {
  object.begin_member(name);
  write_value(object.out());
}

void write_text_field(Object& object, std::string_view name, std::string_view text);
void write_null_field(Object& object, std::string_view name);
// Texts as an array one level deeper, in the order given.
void write_text_list_field(Object& object, std::string_view name,
                           const std::vector<std::string>& texts);
// Texts by name as an object one level deeper, in the map's (byte) order of names.
void write_text_map_field(Object& object, std::string_view name,
                          const std::map<std::string, std::string>& texts);
void write_os_field(Object& object, std::string_view name, DeviceOs os);
void write_two_factor_method_field(Object& object, std::string_view name, TwoFactorMethod method);
// The device description as a nested object one level deeper.
void write_device_field(Object& object, std::string_view name, const DeviceInfo& device);
// As write_device_field, or null when there is no device.
void write_optional_device_field(Object& object, std::string_view name, const DeviceInfo* device);

}  // namespace protocol::json_pretty
