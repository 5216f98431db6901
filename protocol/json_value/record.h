// The value path of the record frame: reads a declared record (protocol/json_record.h) from a
// parsed value that it takes over. The member rules are those of the text path, with the
// differences a parsed value brings:
//   - members are read in ascending byte order of their keys, so of two bad members the one
//     whose key sorts first is reported;
//   - a key repeated in the text reached the parser, which kept the last value; that value is
//     read and nothing fails as a duplicate;
//   - an array form longer than the record fails with wrong length (the array's length,
//     "fewer elements in array"), not with trailing characters;
//   - failures carry no position: line and column are 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "protocol/json_record.h"
#include "protocol/json_value/enum_reader.h"
#include "protocol/json_value/member_walk.h"
#include "protocol/json_value/readers.h"

namespace protocol::json_value {

// What an array longer than the record, list or sequence reading it expected.
inline constexpr std::string_view kExpectFewerElements = "fewer elements in array";

namespace record_detail {

template <typename R, typename M>
Result<void> read_member(nlohmann::json& value, const M& member, R& record) {
  auto read = M::Codec::from_value(value);
  if (!read) return std::unexpected(std::move(read.error()));
  record.*(member.field) = std::move(*read);
  return {};
}

// `Walk` is a MemberWalk, or any walk with its next_key and take_value.
template <typename R, typename D, typename Walk>
Result<R> read_object(Walk& walk, const D& declaration) {
  R record{};
  std::uint64_t seen = 0;
  while (const std::optional<std::string_view> key = walk.next_key()) {
    const int position = declaration.position_of(*key);
    if (position < 0) continue;
    const std::uint64_t bit = std::uint64_t{1} << position;
    if (seen & bit) {
      return std::unexpected(DecodeError::duplicate_field(std::string(declaration.keys[position])));
    }
    auto value = walk.take_value();
    if (!value) return std::unexpected(std::move(value.error()));
    auto read = json_record::detail::visit_member(
        declaration, static_cast<std::size_t>(position),
        [&](const auto& member) { return read_member(*value, member, record); });
    if (!read) return std::unexpected(std::move(read.error()));
    seen |= bit;
  }
  if (const auto missing = json_record::detail::complete_absent(declaration, seen, record)) {
    return std::unexpected(DecodeError::missing_field(std::string(*missing)));
  }
  return record;
}

template <typename R, typename D>
Result<R> read_array(ElementWalk& walk, const D& declaration) {
  constexpr std::size_t kSize = D::kSize;
  R record{};
  std::optional<DecodeError> failure;
  const auto visit = [&](std::size_t position, const auto& member) {
    if (std::optional<nlohmann::json> element = walk.next_element()) {
      if (auto read = read_member(*element, member, record); !read) {
        failure = std::move(read.error());
        return false;
      }
      return true;
    }
    if (member.has_default()) return json_record::detail::take_absent_value(member, record);
    failure = DecodeError::invalid_length(
        position, json_record::struct_length_expectation(declaration.name, kSize));
    return false;
  };
  if (!json_record::detail::each_member(declaration, visit)) {
    return std::unexpected(std::move(*failure));
  }
  if (walk.remaining() > 0) {
    return std::unexpected(DecodeError::invalid_length(walk.taken() + walk.remaining(),
                                                       std::string(kExpectFewerElements)));
  }
  return record;
}

template <typename R>
Result<R> mark(Result<R> record) {
  if (!record && json_record::declaration_of<R>.secret) record.error().mark_secret();
  return record;
}

}  // namespace record_detail

// The object form of a record, from the members of a parsed object.
template <json_record::DeclaredRecord R>
Result<R> read_record_object(nlohmann::json::object_t members) {
  MemberWalk walk(std::move(members));
  return record_detail::mark<R>(
      record_detail::read_object<R>(walk, json_record::declaration_of<R>));
}

// The object form of a record from members a reader holds in a walk of its own, with the
// interface of MemberWalk (next_key, take_value), in whatever order the walk gives them; a
// member the walk gives twice fails as a duplicate.
template <json_record::DeclaredRecord R, typename Walk>
Result<R> read_record_members(Walk& walk) {
  return record_detail::mark<R>(
      record_detail::read_object<R>(walk, json_record::declaration_of<R>));
}

// The array form of a record, from the elements of a parsed array.
template <json_record::DeclaredRecord R>
Result<R> read_record_array(nlohmann::json::array_t elements) {
  ElementWalk walk(std::move(elements));
  return record_detail::mark<R>(record_detail::read_array<R>(walk, json_record::declaration_of<R>));
}

// A record from a parsed value it takes over: an object is read in the object form, an array in
// the array form (unless its declaration is object only), anything else fails with wrong type
// "struct <name>".
template <json_record::DeclaredRecord R>
Result<R> read_record(nlohmann::json value) {
  if (value.is_object()) {
    return read_record_object<R>(std::move(value.get_ref<nlohmann::json::object_t&>()));
  }
  if (value.is_array() && !json_record::declaration_of<R>.options.object_only) {
    return read_record_array<R>(std::move(value.get_ref<nlohmann::json::array_t&>()));
  }
  return record_detail::mark<R>(std::unexpected(DecodeError::invalid_type(
      found_value(value), json_record::struct_expectation(json_record::declaration_of<R>.name))));
}

// A list from a parsed value: an array whose elements are each read by C, in order; the first
// failing element fails the whole list. Anything but an array fails with wrong type
// "a sequence".
template <typename C>
Result<std::vector<typename C::Value>> read_list(nlohmann::json& value) {
  if (!value.is_array()) {
    return std::unexpected(DecodeError::invalid_type(found_value(value), "a sequence"));
  }
  auto& elements = value.get_ref<nlohmann::json::array_t&>();
  std::vector<typename C::Value> items;
  items.reserve(elements.size());
  for (nlohmann::json& element : elements) {
    auto item = C::from_value(element);
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  elements.clear();
  return items;
}

// A parsed array of texts, kept in order ("features" of the server description).
inline Result<std::vector<std::string>> text_list_items(nlohmann::json& value) {
  return read_list<json_record::Text>(value);
}

}  // namespace protocol::json_value

// The value side of the standard member readers that are templates.
namespace protocol::json_record {

template <typename C>
Result<typename OptionalOf<C>::Value> OptionalOf<C>::from_value(nlohmann::json& value) {
  if (value.is_null()) return Value();
  auto read = C::from_value(value);
  if (!read) return std::unexpected(std::move(read.error()));
  return Value(std::move(*read));
}

template <typename C>
Result<typename ListOf<C>::Value> ListOf<C>::from_value(nlohmann::json& value) {
  return json_value::read_list<C>(value);
}

template <typename C>
Result<typename MapOf<C>::Value> MapOf<C>::from_value(nlohmann::json& value) {
  if (!value.is_object()) {
    return std::unexpected(DecodeError::invalid_type(json_value::found_value(value), "a map"));
  }
  Value items;
  for (auto& [name, member] : value.get_ref<nlohmann::json::object_t&>()) {
    auto item = C::from_value(member);
    if (!item) return std::unexpected(std::move(item.error()));
    items.emplace_hint(items.end(), name, std::move(*item));
  }
  return items;
}

template <DeclaredRecord R>
Result<R> RecordOf<R>::from_value(nlohmann::json& value) {
  return json_value::read_record<R>(std::move(value));
}

}  // namespace protocol::json_record
