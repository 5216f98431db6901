// The frame shared by the closed value sets that travel as JSON strings between the client and
// the archive server. Each such enum is declared once, as a small definition struct that holds
// its variants, the table of their wire texts in declaration order, and how reading treats a text
// the table does not hold; `WireEnum` turns that definition into the value type. Writing, strict
// reading, the catch-all and the lenient reading all go through that one table, and the JSON
// decoders reuse it (`find`, `wire_names`) so a member reads the same on every road.
//
// A definition looks like this:
//
//   struct NodeKindDef {
//     enum Value : std::uint8_t { File, Folder };
//     static constexpr std::array<std::string_view, 2> kWireNames{"file", "folder"};
//     static constexpr UnknownName kUnknownName = UnknownName::Fails;
//   };
//   using NodeKind = WireEnum<NodeKindDef>;
//
// and is used as `NodeKind::File`, `kind.wire_name()`, `NodeKind::match_name(text)`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/decode_error.h"

namespace protocol {

// What reading makes of a text that names none of the listed variants.
enum class UnknownName : std::uint8_t {
  // A decoding failure (unknown variant) naming the text and listing the wire texts.
  Fails,
  // The definition's `kCatchAll`, its last variant, which stands for every text the others do
  // not name. It is never matched by a text of its own, even where it has one for writing.
  CatchAll,
  // No variant: the text is simply not one of this enum.
  NoValue,
  // As NoValue, but the text is first trimmed of white space (empty: no variant) and
  // lower-cased, so " Aziendale " and "PA" are read.
  Lenient,
  // The enum is only ever written; it has no reading.
  NotRead,
};

namespace wire_enum_detail {

// The position of the text in `names` (exact, byte for byte), or none.
constexpr std::optional<std::size_t> position_of(std::span<const std::string_view> names,
                                                 std::string_view text) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  return std::nullopt;
}

// The text the Lenient rule matches: trimmed of Unicode white space and lower-cased.
std::string lenient_key(std::string_view text);

// Every text non-empty and none repeated: a table that breaks this could not be read back.
consteval bool distinct_and_non_empty(std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (names[i] == names[j]) return false;
    }
  }
  return true;
}

template <class Def>
consteval std::size_t variant_count() {
  if constexpr (Def::kUnknownName == UnknownName::CatchAll) {
    return static_cast<std::size_t>(Def::kCatchAll) + 1;
  } else {
    return Def::kWireNames.size();
  }
}

}  // namespace wire_enum_detail

// A plain value, copied freely; it converts to its `Value` so it works in switch statements.
template <class Def>
class WireEnum : public Def {
 public:
  using Value = typename Def::Value;
  static constexpr UnknownName kRule = Def::kUnknownName;
  static constexpr std::size_t kVariantCount = wire_enum_detail::variant_count<Def>();

  constexpr WireEnum(Value value) : value_(value) {}   // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }  // NOLINT: implicit by design
  constexpr Value value() const { return value_; }
  constexpr std::size_t ordinal() const { return static_cast<std::size_t>(value_); }

  // The variant's text on the wire. Offered only where every variant has one.
  constexpr std::string_view wire_name() const requires(Def::kWireNames.size() == kVariantCount) {
    return Def::kWireNames[ordinal()];
  }

  // The texts reading accepts, in declaration order; the catch-all's own text is not one.
  static constexpr std::span<const std::string_view> wire_names() {
    std::span<const std::string_view> names{Def::kWireNames};
    if constexpr (kRule == UnknownName::CatchAll) {
      return names.first(static_cast<std::size_t>(Def::kCatchAll));
    } else {
      return names;
    }
  }

  // The variant whose wire text is exactly `text` (case-sensitive, no trimming), or none. The
  // building block of every reading rule.
  static constexpr std::optional<WireEnum> find(std::string_view text) {
    const std::optional<std::size_t> position = wire_enum_detail::position_of(wire_names(), text);
    if (!position) return std::nullopt;
    return WireEnum(static_cast<Value>(*position));
  }

  // The unknown-variant failure for `text`, listing the accepted texts.
  static DecodeError unknown_name_error(std::string_view text) {
    return DecodeError::unknown_variant(std::string(text), wire_names());
  }

  // Reading a text, by the enum's rule.
  static std::expected<WireEnum, DecodeError> match_name(std::string_view text) requires(
      kRule == UnknownName::Fails) {
    if (const std::optional<WireEnum> found = find(text)) return *found;
    return std::unexpected(unknown_name_error(text));
  }

  static constexpr WireEnum match_name(std::string_view text) requires(kRule ==
                                                                       UnknownName::CatchAll) {
    return find(text).value_or(WireEnum(Def::kCatchAll));
  }

  static constexpr std::optional<WireEnum> match_name(std::string_view text) requires(
      kRule == UnknownName::NoValue) {
    return find(text);
  }

  static std::optional<WireEnum> match_name(std::string_view text) requires(kRule ==
                                                                            UnknownName::Lenient) {
    return find(wire_enum_detail::lenient_key(text));
  }

 private:
  static_assert(Def::kWireNames.size() > 0);
  static_assert(wire_enum_detail::distinct_and_non_empty(Def::kWireNames));
  static_assert(kRule != UnknownName::CatchAll || Def::kWireNames.size() == kVariantCount ||
                    Def::kWireNames.size() + 1 == kVariantCount,
                "the catch-all is the last variant, with or without a text of its own");

  Value value_;
};

}  // namespace protocol
