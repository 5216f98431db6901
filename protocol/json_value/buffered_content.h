// A buffered copy of a parsed value, for the readers that must see other members before they
// can read one (the tagged sign-in answer: the tag may come last) or that read one value in
// more than one way. Null becomes unit; numbers keep the kind they were parsed as; an object
// becomes a map of its members in the order they were added, which for a parsed object is the
// ascending byte order of its keys.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/decode_error.h"
#include "protocol/json_value/member_walk.h"

namespace protocol::json_value {

struct BufferedContent {
  struct Unit {
    friend bool operator==(Unit, Unit) = default;
  };
  using Sequence = std::vector<BufferedContent>;
  using Map = std::vector<std::pair<BufferedContent, BufferedContent>>;

  std::variant<bool, std::uint64_t, std::int64_t, double, std::string, Unit, Sequence, Map> value;

  // What the content is, for a failure that met it where something else was expected.
  FoundValue found() const;

  friend bool operator==(const BufferedContent&, const BufferedContent&) = default;
};

// The buffered copy of a value it takes over; texts are moved, not copied.
BufferedContent content_of(nlohmann::json value);

// Every element left in the walk, in order, as a buffered sequence.
std::expected<BufferedContent, DecodeError> array_items_to_content(ElementWalk& walk);
// Every member left in the walk, in key order, as a buffered map of (text, value) pairs.
std::expected<BufferedContent, DecodeError> object_members_to_content(MemberWalk& walk);
// The value the walk has parked, as buffered content.
std::expected<BufferedContent, DecodeError> next_map_value_content(MemberWalk& walk);

}  // namespace protocol::json_value
