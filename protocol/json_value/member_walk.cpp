/*
 * Hands out the members of a parsed object, or the elements of a parsed array, one at a time by
 * move, from a position that only goes forward.
 */
#include "protocol/json_value/member_walk.h"

#include <utility>

namespace protocol::json_value {

// The iterators must come from members_, not from the argument, so members_ has to stay declared
// before them.
MemberWalk::MemberWalk(nlohmann::json::object_t members)
    : members_(std::move(members)), next_(members_.begin()), end_(members_.end()) {}

std::optional<std::string_view> MemberWalk::next_key() {
  if (parked_) *parked_ = nullptr;  // a value not taken is released here
  parked_ = nullptr;
  if (next_ == end_) return std::nullopt;
  parked_ = &next_->second;
  const std::string_view key = next_->first;
  ++next_;
  return key;
}

std::expected<nlohmann::json, DecodeError> MemberWalk::take_value() {
  if (!parked_) return std::unexpected(DecodeError::custom("value is missing"));
  nlohmann::json value = std::move(*parked_);
  // Emptying the slot makes a second take fail instead of returning the moved-from value.
  parked_ = nullptr;
  return value;
}

ElementWalk::ElementWalk(nlohmann::json::array_t elements) : elements_(std::move(elements)) {}

std::optional<nlohmann::json> ElementWalk::next_element() {
  if (next_ == elements_.size()) return std::nullopt;
  return std::move(elements_[next_++]);
}

}  // namespace protocol::json_value
