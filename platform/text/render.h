// The diagnostic text form of values, as log lines show them: a text quoted with escapes,
// optionals as None and Some(...), lists in brackets, a record as its name with its members in
// braces, a member-less variant as its bare name, a single-value wrapper as Name(value).
//
// A type takes part by providing `void render_to(std::string& out, const T& value)` in its own
// namespace (found by argument-dependent lookup); `platform::render::to_text` calls it. An
// enumeration renders as its variant name, which its own render_to writes.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/check.h"

namespace platform::render {

// Appends `text` between double quotes; backslash, quote, tab, CR, LF and NUL are written
// \\ \" \t \r \n \0, any other unprintable character as \u{hex} (lower-case hex), every
// other character as it is. Our texts are UTF-8; each byte that starts no well-formed sequence
// is written as U+FFFD, so the log stays valid UTF-8.
// Call quoted qualified: on a std::string, argument-dependent lookup would prefer std::quoted.
void quote_to(std::string& out, std::string_view text);
std::string quoted(std::string_view text);

// Builds `Name { a: 1, b: None }`: every member in declaration order, absent ones included.
// A record finished without members renders as its bare name. Lives on the stack of the thread
// that renders, for one record.
class RecordWriter {
 public:
  RecordWriter(std::string& out, std::string_view name);

  // Appends one member, rendered through its render_to overload.
  template <typename T>
  RecordWriter& field(std::string_view name, const T& value);

  // Closes the braces (or leaves the bare name when no member was added). Called once, last.
  void finish();

 private:
  void begin_field(std::string_view name);

  std::string& out_;
  bool any_ = false;
  bool finished_ = false;
};

// Appends `Name(value)`.
template <typename T>
void wrapper_to(std::string& out, std::string_view name, const T& value);

}  // namespace platform::render

namespace platform {

// Renderings of the basic types. Texts are quoted; integers are decimal; booleans true/false.
void render_to(std::string& out, std::string_view text);
inline void render_to(std::string& out, const std::string& text) {
  render_to(out, std::string_view{text});
}
inline void render_to(std::string& out, const char* text) {
  render_to(out, std::string_view{text});
}
void render_to(std::string& out, bool value);
void render_to(std::string& out, std::int64_t value);
void render_to(std::string& out, std::uint64_t value);
// Every other integer type renders through the 64-bit one of its signedness; a char is a
// character, not a number, and has no rendering of its own.
template <typename T>
concept RenderedInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                          !std::same_as<T, std::int64_t> && !std::same_as<T, std::uint64_t>;
template <RenderedInteger T>
void render_to(std::string& out, T value) {
  if constexpr (std::is_signed_v<T>) {
    render_to(out, static_cast<std::int64_t>(value));
  } else {
    render_to(out, static_cast<std::uint64_t>(value));
  }
}

template <typename T>
void render_to(std::string& out, const std::optional<T>& value);

// A list renders as its items in brackets, separated by ", ".
template <typename T>
void render_to(std::string& out, const std::vector<T>& items);

// A value held through a pointer renders as the value itself; the pointer must not be null.
template <typename T>
void render_to(std::string& out, const std::unique_ptr<T>& value);
template <typename T>
void render_to(std::string& out, const std::shared_ptr<T>& value);

namespace render {

// The rendering of any value that has a render_to overload.
template <typename T>
std::string to_text(const T& value) {
  std::string out;
  using platform::render_to;
  render_to(out, value);
  return out;
}

template <typename T>
void value_to(std::string& out, const T& value) {
  using platform::render_to;
  render_to(out, value);
}

}  // namespace render

template <typename T>
void render_to(std::string& out, const std::optional<T>& value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  render::value_to(out, *value);
  out += ')';
}

template <typename T>
void render_to(std::string& out, const std::vector<T>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    render::value_to(out, items[i]);
  }
  out += ']';
}

template <typename T>
void render_to(std::string& out, const std::unique_ptr<T>& value) {
  CHECK(value != nullptr, "a rendered pointer holds a value");
  render::value_to(out, *value);
}

template <typename T>
void render_to(std::string& out, const std::shared_ptr<T>& value) {
  CHECK(value != nullptr, "a rendered pointer holds a value");
  render::value_to(out, *value);
}

namespace render {

template <typename T>
RecordWriter& RecordWriter::field(std::string_view name, const T& value) {
  begin_field(name);
  value_to(out_, value);
  return *this;
}

template <typename T>
void wrapper_to(std::string& out, std::string_view name, const T& value) {
  out += name;
  out += '(';
  value_to(out, value);
  out += ')';
}

}  // namespace render
}  // namespace platform
