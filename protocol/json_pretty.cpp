/*
 * Builds indented JSON by appending straight to one caller-owned string, with no tree in between.
 * Container tracks separators, depth and closing, and the field writers put down a name and then
 * append the value. Nested objects and arrays share that same string, so an inner container has to
 * be finished before the outer one goes on.
 */
#include "protocol/json_pretty.h"

#include "platform/check.h"
#include "protocol/sign_in.h"

namespace protocol::json_pretty {
namespace {

constexpr std::string_view kIndent = "  ";
constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHexDigits[static_cast<unsigned char>(c) >> 4];
          out += kHexDigits[static_cast<unsigned char>(c) & 0xF];
        } else {
          out += c;
        }
        break;
    }
  }
  out += '"';
}

Container::Container(std::string& out, std::size_t depth, char open, char close)
    : out_(out), depth_(depth), close_(close) {
  // Written at once, so a nested container is constructed only after its member's name is in the
  // output.
  out_ += open;
}

void Container::indent(std::size_t depth) {
  for (std::size_t i = 0; i < depth; ++i) out_ += kIndent;
}

void Container::begin_item() {
  CHECK(!finished_, "items are written before finish");
  // The separator goes before an item, not after it, so the last one leaves no trailing comma.
  out_ += any_ ? ",\n" : "\n";
  any_ = true;
  indent(depth_ + 1);
}

void Container::finish() {
  CHECK(!finished_, "a container is finished once");
  if (any_) {
    out_ += '\n';
    indent(depth_);
  }
  out_ += close_;
  finished_ = true;
}

void Object::begin_member(std::string_view name) {
  begin_item();
  append_string(out(), name);
  out() += ": ";
}

void write_text_field(Object& object, std::string_view name, std::string_view text) {
  write_field(object, name, [&](std::string& out) { append_string(out, text); });
}

void write_null_field(Object& object, std::string_view name) {
  write_field(object, name, [](std::string& out) { out += "null"; });
}

void write_text_list_field(Object& object, std::string_view name,
                           const std::vector<std::string>& texts) {
  write_field(object, name, [&](std::string& out) {
    // For an object at depth 0 the array is at depth 1: its elements get four blanks and its
    // closing bracket two.
    Array array(out, object.depth() + 1);
    for (const std::string& text : texts) {
      array.begin_element();
      append_string(out, text);
    }
    // No destructor writes the bracket, so leaving this call out would cut the JSON short.
    array.finish();
  });
}

void write_text_map_field(Object& object, std::string_view name,
                          const std::map<std::string, std::string>& texts) {
  write_field(object, name, [&](std::string& out) {
    Object map(out, object.depth() + 1);
    for (const auto& [key, text] : texts) write_text_field(map, key, text);
    map.finish();
  });
}

void write_os_field(Object& object, std::string_view name, DeviceOs os) {
  write_text_field(object, name, os.wire_name());
}

void write_two_factor_method_field(Object& object, std::string_view name, TwoFactorMethod method) {
  write_text_field(object, name, method.wire_name());
}

void write_device_field(Object& object, std::string_view name, const DeviceInfo& device) {
  write_field(object, name, [&](std::string& out) {
    Object nested(out, object.depth() + 1);
    device.write_members(nested);
    nested.finish();
  });
}

void write_optional_device_field(Object& object, std::string_view name, const DeviceInfo* device) {
  if (device != nullptr) {
    write_device_field(object, name, *device);
    return;
  }
  // The name is still written, so the member is present either way.
  write_null_field(object, name);
}

}  // namespace protocol::json_pretty
