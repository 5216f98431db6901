// The text path of the record frame: reads a declared record (protocol/json_record.h) from the
// pull reader, whichever source feeds it, so the in-memory and the streaming decoder of a record
// are one and the same.
//
// A record is read in its object form ({"key": value, ...}) or its array form (the member values
// in declaration order). In the object form keys are matched exactly after their escapes are
// decoded; an unknown key's value is checked and skipped without using the nesting budget; a
// member given twice fails before its second value is looked at (even a lenient one, even when
// both values are equal); after the closing brace the first required member not seen, in
// declaration order, fails as missing. In the array form an array ending early leaves the
// members with a default to their defaults and fails at the first one without; more elements
// than members fail as trailing characters. Opening either form takes a level of the nesting
// budget. A declaration's frame options may refuse the array form and make unknown members'
// values take levels of the budget too. The first failure ends the whole read; nothing of a failed
// record is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "protocol/json_record.h"
#include "protocol/json_text/enum_reader.h"
#include "protocol/json_text/reader.h"
#include "protocol/json_text/readers.h"

namespace protocol::json_text {

namespace record_detail {

template <typename R, typename M>
Result<void> read_member(Reader& reader, const M& member, R& record) {
  auto value = M::Codec::from_text(reader);
  if (!value) return std::unexpected(std::move(value.error()));
  record.*(member.field) = std::move(*value);
  return {};
}

template <typename R, typename D>
Result<R> read_object(Reader& reader, const D& declaration) {
  R record{};
  std::uint64_t seen = 0;
  for (bool first = true;; first = false) {
    auto more = reader.next_member(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto key = reader.read_key();
    if (!key) return std::unexpected(std::move(key.error()));
    const int position = declaration.position_of(*key);
    if (position < 0) {
      if (auto colon = reader.read_colon(); !colon) return std::unexpected(colon.error());
      auto skipped = declaration.options.unknown_in_budget ? reader.skip_value_in_budget()
                                                           : reader.skip_value();
      if (!skipped) return std::unexpected(skipped.error());
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << position;
    if (seen & bit) {
      return std::unexpected(
          reader.located(DecodeError::duplicate_field(std::string(declaration.keys[position]))));
    }
    if (auto colon = reader.read_colon(); !colon) return std::unexpected(colon.error());
    auto read = json_record::detail::visit_member(
        declaration, static_cast<std::size_t>(position),
        [&](const auto& member) { return read_member(reader, member, record); });
    if (!read) return std::unexpected(std::move(read.error()));
    seen |= bit;
  }
  // The members not seen, in declaration order; the reader stands at the closing brace.
  if (const auto missing = json_record::detail::complete_absent(declaration, seen, record)) {
    return std::unexpected(reader.located(DecodeError::missing_field(std::string(*missing))));
  }
  reader.close();
  return record;
}

template <typename R, typename D>
Result<R> read_array(Reader& reader, const D& declaration) {
  constexpr std::size_t kSize = D::kSize;
  R record{};
  bool ended = false;
  std::optional<DecodeError> failure;
  // Each member in turn: its element while the array lasts, else its default.
  const auto visit = [&](std::size_t position, const auto& member) {
    if (!ended) {
      auto more = reader.next_element(position == 0);
      if (!more) {
        failure = std::move(more.error());
        return false;
      }
      ended = !*more;
    }
    if (!ended) {
      if (auto read = read_member(reader, member, record); !read) {
        failure = std::move(read.error());
        return false;
      }
      return true;
    }
    if (member.has_default()) return json_record::detail::take_absent_value(member, record);
    failure = reader.located(DecodeError::invalid_length(
        position, json_record::struct_length_expectation(declaration.name, kSize)));
    return false;
  };
  if (!json_record::detail::each_member(declaration, visit)) {
    return std::unexpected(std::move(*failure));
  }
  if (ended) {
    reader.close();
  } else if (auto closed = reader.close_record_array(); !closed) {
    return std::unexpected(std::move(closed.error()));
  }
  return record;
}

template <typename R>
Result<R> read_form(Reader& reader) {
  const auto& declaration = json_record::declaration_of<R>;
  const int c = reader.peek_after_whitespace();
  if (c != '{' && (c != '[' || declaration.options.object_only)) {
    if (c == kEnd) return std::unexpected(reader.fail_end(DecodeErrorKind::EofWhileParsingValue));
    return std::unexpected(
        wrong_type_here(reader, json_record::struct_expectation(declaration.name)));
  }
  if (auto entered = reader.enter(); !entered) return std::unexpected(entered.error());
  reader.advance();
  Result<R> record =
      c == '{' ? read_object<R>(reader, declaration) : read_array<R>(reader, declaration);
  reader.leave();
  return record;
}

}  // namespace record_detail

// One record at the reader's position, in its object or array form; on success the reader
// stands right after its closing brace or bracket.
template <json_record::DeclaredRecord R>
Result<R> read_record(Reader& reader) {
  Result<R> record = record_detail::read_form<R>(reader);
  if (!record && json_record::declaration_of<R>.secret) record.error().mark_secret();
  return record;
}

// A list at the reader's position: a JSON array whose elements are each read by C, in order;
// the first failing element fails the whole list.
template <typename C>
Result<std::vector<typename C::Value>> read_list(Reader& reader) {
  const int c = reader.peek_after_whitespace();
  if (c != '[') {
    if (c == kEnd) return std::unexpected(reader.fail_end(DecodeErrorKind::EofWhileParsingValue));
    return std::unexpected(wrong_type_here(reader, "a sequence"));
  }
  if (auto entered = reader.enter(); !entered) return std::unexpected(entered.error());
  reader.advance();
  std::vector<typename C::Value> items;
  for (bool first = true;; first = false) {
    auto more = reader.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto item = C::from_text(reader);
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  reader.close();
  reader.leave();
  return items;
}

// A map at the reader's position: a JSON object whose values are each read by C; a name given
// twice fails before its second value is read.
template <typename C>
Result<std::map<std::string, typename C::Value>> read_map(Reader& reader) {
  const int c = reader.peek_after_whitespace();
  if (c != '{') {
    if (c == kEnd) return std::unexpected(reader.fail_end(DecodeErrorKind::EofWhileParsingValue));
    return std::unexpected(wrong_type_here(reader, "a map"));
  }
  if (auto entered = reader.enter(); !entered) return std::unexpected(entered.error());
  reader.advance();
  std::map<std::string, typename C::Value> items;
  for (bool first = true;; first = false) {
    auto more = reader.next_member(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto key = reader.read_key();
    if (!key) return std::unexpected(std::move(key.error()));
    std::string name(*key);
    if (items.contains(name)) {
      return std::unexpected(reader.located(DecodeError::duplicate_field(std::move(name))));
    }
    if (auto colon = reader.read_colon(); !colon) return std::unexpected(colon.error());
    auto item = C::from_text(reader);
    if (!item) return std::unexpected(std::move(item.error()));
    items.emplace(std::move(name), std::move(*item));
  }
  reader.close();
  reader.leave();
  return items;
}

// A JSON array of texts, kept in order.
inline Result<std::vector<std::string>> text_list_from_text(Reader& reader) {
  return read_list<json_record::Text>(reader);
}

// A whole body as one record: the record, then only whitespace up to the end of the data.
template <json_record::DeclaredRecord R>
Result<R> read_body(Reader& reader) {
  Result<R> record = read_record<R>(reader);
  if (!record) return record;
  if (auto finished = reader.finish(); !finished) return std::unexpected(finished.error());
  return record;
}

template <json_record::DeclaredRecord R>
Result<R> read_body(std::string_view body) {
  TextReader reader(body);
  return read_body<R>(reader);
}

template <json_record::DeclaredRecord R>
Result<R> read_body(ByteStream& body) {
  StreamReader reader(body);
  return read_body<R>(reader);
}

}  // namespace protocol::json_text

// The text side of the standard member readers that are templates.
namespace protocol::json_record {

template <typename C>
Result<typename OptionalOf<C>::Value> OptionalOf<C>::from_text(json_text::Reader& reader) {
  auto null = json_text::take_null(reader);
  if (!null) return std::unexpected(std::move(null.error()));
  if (*null) return Value();
  auto value = C::from_text(reader);
  if (!value) return std::unexpected(std::move(value.error()));
  return Value(std::move(*value));
}

template <typename C>
Result<typename ListOf<C>::Value> ListOf<C>::from_text(json_text::Reader& reader) {
  return json_text::read_list<C>(reader);
}

template <typename C>
Result<typename MapOf<C>::Value> MapOf<C>::from_text(json_text::Reader& reader) {
  return json_text::read_map<C>(reader);
}

template <DeclaredRecord R>
Result<R> RecordOf<R>::from_text(json_text::Reader& reader) {
  return json_text::read_record<R>(reader);
}

}  // namespace protocol::json_record
