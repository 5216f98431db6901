/*
 * Copies one JSON value of any shape into buffered content by recursive descent. Scalars go
 * through the lenient reader; arrays and objects share one loop that calls back into the same
 * function for each element or member value. A failure at any depth is returned at once and the
 * partial copy is dropped.
 */
#include "protocol/json_text/buffered_copy.h"

#include <string>
#include <utility>

namespace protocol::json_text {

using json_value::BufferedContent;

Result<BufferedContent> buffered_content_from_text(Reader& reader) {
  // Recursion is bounded by the nesting budget.
  const int c = reader.peek_after_whitespace();
  // The end of the data and stray characters also come this way, and the scalar reader reports
  // them.
  if (c != '{' && c != '[') {
    // A scalar reads the same into either holder; only objects differ.
    auto scalar = reader.read_lenient_value();
    if (!scalar) return std::unexpected(std::move(scalar.error()));
    return json_value::content_of(std::move(*scalar));
  }
  // The level is taken before the bracket is consumed and given back by leave() after the close; a
  // failure in between does not give it back.
  if (auto entered = reader.enter(); !entered) return std::unexpected(entered.error());
  reader.advance();
  const bool object = c == '{';
  BufferedContent::Sequence elements;
  BufferedContent::Map members;
  for (bool first = true;; first = false) {
    auto more = object ? reader.next_member(first) : reader.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (!object) {
      auto element = buffered_content_from_text(reader);
      if (!element) return element;
      elements.push_back(std::move(*element));
      continue;
    }
    auto key = reader.read_key();
    if (!key) return std::unexpected(std::move(key.error()));
    BufferedContent name{std::string(*key)};
    if (auto colon = reader.read_colon(); !colon) return std::unexpected(colon.error());
    auto member = buffered_content_from_text(reader);
    if (!member) return member;
    // Appended without looking for an equal name, so {"id": 2, "id": 1} yields two entries, 2
    // first.
    members.emplace_back(std::move(name), std::move(*member));
  }
  reader.close();
  reader.leave();
  if (object) return BufferedContent{std::move(members)};
  return BufferedContent{std::move(elements)};
}

}  // namespace protocol::json_text
