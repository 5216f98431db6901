// The writer of the compact JSON texts the state store keeps: no whitespace between tokens,
// members in the order they are written. Texts are written as protocol::compact_json writes
// them (the quotation mark, the reverse solidus and the control characters escaped; a byte that
// is not UTF-8 as U+FFFD, so that a stored text always reads back), integers in plain decimal.
// Writing cannot fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace engine::payload_writer {

// Appends `text` as a JSON string.
void append_text(std::string& out, std::string_view text);

// One object being written into `out`. Lives on the writing thread's stack for one object;
// `finish` is called once, after its last member.
class Object {
 public:
  explicit Object(std::string& out);
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Writes the member's name and colon; the caller appends the value to the returned text.
  std::string& key(std::string_view name);

  void text_member(std::string_view name, std::string_view value);
  void unsigned_member(std::string_view name, std::uint64_t value);
  void signed_member(std::string_view name, std::int64_t value);
  void bool_member(std::string_view name, bool value);
  void null_member(std::string_view name);

  void finish();

 private:
  std::string& out_;
  bool any_ = false;
  bool finished_ = false;
};

}  // namespace engine::payload_writer
