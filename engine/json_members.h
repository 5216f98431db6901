// The one writer of the engine's JSON objects that the front end reads (events, states, stop
// reasons, item errors). Each record type is described once by a layout: its members' JSON names
// in declaration order, each bound to its data member, for example
//   layout(member("path", &Conflict::path), member("conflict_copy", &Conflict::conflict_copy))
// `write_members` then writes the members of a value in that order. A value becomes JSON by its
// kind: a wire enum by its wire name, the engine's own records by their `to_json`, an absent
// optional as null, or, for a member declared with `member_if_present`, not at all (nor an
// empty list). The
// `to_json` and `wire_name` overloads of a member's type must be declared before this header.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include "engine/json_members_detail.h"
#include "engine/state_json.h"

namespace engine {

template <typename Record, typename T>
struct JsonMember {
  std::string_view name;
  T Record::*data;
  bool omit_absent = false;
};

template <typename Record, typename T>
constexpr JsonMember<Record, T> member(std::string_view name, T Record::*data) {
  return {name, data, false};
}

// A member written only when it holds something: an optional with a value, a list not empty.
template <typename Record, json_members_detail::CanHoldNothing T>
constexpr JsonMember<Record, T> member_if_present(std::string_view name, T Record::*data) {
  return {name, data, true};
}

template <typename Record, typename... T>
struct JsonLayout {
  using Of = Record;
  std::tuple<JsonMember<Record, T>...> members;
};

template <typename Record, typename... T>
constexpr JsonLayout<Record, T...> layout(JsonMember<Record, T>... members) {
  return {{members...}};
}

// A record without members names its type explicitly: layout<FullResync>().
template <typename Record>
constexpr JsonLayout<Record> layout() {
  return {};
}

template <typename T>
nlohmann::ordered_json json_value(const T& value) {
  if constexpr (requires {
                  value.has_value();
                  *value;
                }) {
    return value ? json_value(*value) : nlohmann::ordered_json(nullptr);
  } else if constexpr (requires { value.wire_name(); }) {
    return value.wire_name();
  } else if constexpr (requires { wire_name(value); }) {
    return wire_name(value);
  } else if constexpr (requires { to_json(value); }) {
    return to_json(value);
  } else {
    return nlohmann::ordered_json(value);
  }
}

template <typename Record, typename... T>
void write_members(nlohmann::ordered_json& out, const Record& value,
                   const JsonLayout<Record, T...>& layout) {
  std::apply(
      [&](const auto&... members) {
        (
            [&](const auto& m) {
              const auto& data = value.*(m.data);
              if (m.omit_absent && json_members_detail::holds_nothing(data)) return;
              out[std::string(m.name)] = json_value(data);
            }(members),
            ...);
      },
      layout.members);
}

// Writes the members of the case a value holds, from the layout listed for that case in
// `layouts` (a tuple of layouts). A case without a layout must be a case without data.
template <typename OneOfValue, typename Layouts>
void write_case_members(nlohmann::ordered_json& out, const OneOfValue& value,
                        const Layouts& layouts) {
  std::visit(
      [&](const auto& data) {
        using Data = std::remove_cvref_t<decltype(data)>;
        constexpr std::size_t index = json_members_detail::layout_index<Data, Layouts>();
        if constexpr (index < std::tuple_size_v<Layouts>) {
          write_members(out, data, std::get<index>(layouts));
        } else {
          static_assert(std::is_empty_v<Data>, "a case with data has a layout");
        }
      },
      value.value());
}

}  // namespace engine
