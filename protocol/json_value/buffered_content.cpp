/*
 * Copies parsed JSON values into buffered trees and names the kind of a tree for failures.
 * content_of recurses through arrays and objects, moving each child into the call that converts
 * it. The walk functions pass it what a MemberWalk or ElementWalk still holds, so whatever was
 * taken from the walk earlier is absent from their result.
 */
#include "protocol/json_value/buffered_content.h"

namespace protocol::json_value {
namespace {

// Joins several lambdas into one callable, so std::visit picks the branch by the exact type the
// variant holds.
template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace

FoundValue BufferedContent::found() const {
  return std::visit(Overloaded{
                        [](bool flag) { return FoundValue::boolean(flag); },
                        [](std::uint64_t number) { return FoundValue::integer(number); },
                        [](std::int64_t number) {
                          // The signed alternative can hold a non-negative number, as when
                          // content_of is given a value built in code from the int 5. That reports
                          // as integer 5, just like an unsigned 5, while -3 reports as a negative
                          // integer.
                          return number < 0
                                     ? FoundValue::negative_integer(number)
                                     : FoundValue::integer(static_cast<std::uint64_t>(number));
                        },
                        [](double number) { return FoundValue::floating(number); },
                        [](const std::string& text) { return FoundValue::string(text); },
                        [](Unit) { return FoundValue::null(); },
                        [](const Sequence&) { return FoundValue::array(); },
                        [](const Map&) { return FoundValue::object(); },
                    },
                    value);
}

BufferedContent content_of(nlohmann::json value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return {value.get<bool>()};
    case nlohmann::json::value_t::number_unsigned:
      return {value.get<std::uint64_t>()};
    case nlohmann::json::value_t::number_integer:
      return {value.get<std::int64_t>()};
    case nlohmann::json::value_t::number_float:
      return {value.get<double>()};
    case nlohmann::json::value_t::string:
      return {std::move(value.get_ref<std::string&>())};
    case nlohmann::json::value_t::array: {
      BufferedContent::Sequence items;
      auto& elements = value.get_ref<nlohmann::json::array_t&>();
      items.reserve(elements.size());
      for (nlohmann::json& element : elements) items.push_back(content_of(std::move(element)));
      return {std::move(items)};
    }
    case nlohmann::json::value_t::object: {
      BufferedContent::Map members;
      auto& object = value.get_ref<nlohmann::json::object_t&>();
      members.reserve(object.size());
      for (auto& [key, member] : object) {
        // A map's keys are const, so the key is copied while the member's value is moved.
        members.emplace_back(BufferedContent{key}, content_of(std::move(member)));
      }
      return {std::move(members)};
    }
    // Binary and discarded values have no alternative of their own and become unit, as null does.
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      break;
  }
  return {BufferedContent::Unit{}};
}

std::expected<BufferedContent, DecodeError> array_items_to_content(ElementWalk& walk) {
  BufferedContent::Sequence items;
  items.reserve(walk.remaining());
  // Only an empty optional ends the loop. A null element arrives as an optional holding a JSON
  // null and is buffered as unit.
  while (std::optional<nlohmann::json> element = walk.next_element()) {
    items.push_back(content_of(std::move(*element)));
  }
  return BufferedContent{std::move(items)};
}

std::expected<BufferedContent, DecodeError> object_members_to_content(MemberWalk& walk) {
  BufferedContent::Map members;
  members.reserve(walk.remaining());
  while (const std::optional<std::string_view> key = walk.next_key()) {
    auto value = walk.take_value();
    if (!value) return std::unexpected(std::move(value.error()));
    // The key is a view into the walk's own members, so it is copied to let the result outlive the
    // walk.
    members.emplace_back(BufferedContent{std::string(*key)}, content_of(std::move(*value)));
  }
  return BufferedContent{std::move(members)};
}

// Needs a next_key that returned a key just before it; a second call for the same key fails,
// because the first one emptied the slot.
std::expected<BufferedContent, DecodeError> next_map_value_content(MemberWalk& walk) {
  auto value = walk.take_value();
  if (!value) return std::unexpected(std::move(value.error()));
  return content_of(std::move(*value));
}

}  // namespace protocol::json_value
