// Two small container helpers of the engine's tree walks: a list of one optional text repeated,
// and the keys of an ordered map appended to a list.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace engine::plan {

// `count` slots, each a copy of `value`; the last slot takes `value` itself. A count of 0 gives
// the empty list.
inline std::vector<std::optional<std::string>> collect_children(std::size_t count,
                                                                std::optional<std::string> value) {
  std::vector<std::optional<std::string>> slots;
  if (count == 0) return slots;
  slots.reserve(count);
  for (std::size_t i = 1; i < count; ++i) slots.push_back(value);
  slots.push_back(std::move(value));
  return slots;
}

// Appends the keys of `map` to `out` in ascending key order, one per entry; the values are not
// copied.
template <class Value, class Compare>
void collect_map_values(const std::map<std::string, Value, Compare>& map,
                        std::vector<std::string>& out) {
  out.reserve(out.size() + map.size());
  for (const auto& entry : map) out.push_back(entry.first);
}

}  // namespace engine::plan
