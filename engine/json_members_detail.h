// Template machinery of engine/json_members.h that its callers never name.
#pragma once

#include <concepts>
#include <cstddef>
#include <tuple>
#include <type_traits>

namespace engine::json_members_detail {

// The position of the layout of `Record` in the tuple type `Layouts`; its size when none is.
template <typename Record, typename Layouts, std::size_t I = 0>
constexpr std::size_t layout_index() {
  if constexpr (I == std::tuple_size_v<Layouts>) {
    return I;
  } else if constexpr (std::is_same_v<typename std::tuple_element_t<I, Layouts>::Of, Record>) {
    return I;
  } else {
    return layout_index<Record, Layouts, I + 1>();
  }
}

template <typename T>
concept IsList = requires(const T& value) {
  { value.empty() } -> std::same_as<bool>;
  value.begin();
};

template <typename T>
concept CanHoldNothing = requires(const T& value) {
  value.has_value();
}
|| IsList<T>;

// Only members of a type that can hold nothing are ever asked.
template <typename T>
bool holds_nothing(const T& value) {
  if constexpr (requires { value.has_value(); }) {
    return !value.has_value();
  } else if constexpr (IsList<T>) {
    return value.empty();
  } else {
    return false;
  }
}

}  // namespace engine::json_members_detail
