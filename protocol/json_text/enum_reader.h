// Wire enums read from JSON text: a JSON text naming the variant, or an object whose one member
// names it and holds null ({"editor": null}). Names compare exactly after their escapes are
// decoded; a name outside the enum's table gives its catch-all, or fails as an unknown variant
// listing the names it knows. The object takes a level of the nesting budget. Anything else
// where an enum is read (null, a flag, a number, an array) fails as "expected value"; an
// optional enum member takes null as none before this reader is reached.
#pragma once

#include <utility>

#include "protocol/json_record.h"
#include "protocol/json_text/reader.h"
#include "protocol/json_text/readers.h"

namespace protocol::json_text {

template <typename E>
Result<E> enum_from_text(Reader& reader) {
  const auto named = [&](std::string_view name) -> Result<E> {
    auto variant = json_record::EnumNames<E>::match(name);
    if (!variant) return std::unexpected(reader.located(std::move(variant.error())));
    return variant;
  };
  int c = reader.peek_after_whitespace();
  if (c == '"') {
    std::string name;
    if (auto read = reader.read_string(name); !read) return std::unexpected(read.error());
    return named(name);
  }
  if (c == kEnd) return std::unexpected(reader.fail_end(DecodeErrorKind::EofWhileParsingValue));
  if (c != '{') return std::unexpected(reader.fail(DecodeErrorKind::ExpectedValue));

  if (auto entered = reader.enter(); !entered) return std::unexpected(entered.error());
  reader.advance();
  c = reader.peek_after_whitespace();
  if (c == '}') return std::unexpected(reader.fail(DecodeErrorKind::ExpectedValue));
  if (c == kEnd) return std::unexpected(reader.fail_end(DecodeErrorKind::EofWhileParsingObject));
  if (c != '"') return std::unexpected(reader.fail(DecodeErrorKind::KeyMustBeAString));
  auto key = reader.read_key();
  if (!key) return std::unexpected(std::move(key.error()));
  // The name is judged before the member's value is looked at.
  Result<E> variant = named(*key);
  if (!variant) return variant;
  if (auto colon = reader.read_colon(); !colon) return std::unexpected(colon.error());
  if (reader.peek_after_whitespace() == 'n') {
    if (auto null = reader.read_null(); !null) return std::unexpected(null.error());
  } else {
    return std::unexpected(wrong_type_here(reader, "unit"));
  }
  reader.leave();
  c = reader.peek_after_whitespace();
  if (c == '}') {
    reader.advance();
    return variant;
  }
  if (c == kEnd) return std::unexpected(reader.fail_end(DecodeErrorKind::EofWhileParsingObject));
  return std::unexpected(reader.fail(DecodeErrorKind::ExpectedValue));
}

}  // namespace protocol::json_text

namespace protocol::json_record {

template <typename E>
Result<E> EnumOf<E>::from_text(json_text::Reader& reader) {
  return json_text::enum_from_text<E>(reader);
}

}  // namespace protocol::json_record
