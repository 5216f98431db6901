// How a protocol record says what its JSON looks like: one declaration per record, its members
// in declaration order, each with its wire name, a presence rule and a member reader. Both
// decoding paths are built from that one declaration: the text path (protocol/json_text/record.h,
// over the pull reader, for bodies in memory and streaming bodies alike) and the value path
// (protocol/json_value/record.h, over a parsed value). So a record cannot read one way from text
// and another from a value, except where the two paths differ on purpose (see those headers).
//
// Declaring a record:
//
//   struct LatestCursor {
//     std::string cursor;
//
//     static constexpr auto json_declaration() {
//       return json_record::declare<LatestCursor>(
//           "LatestCursor", json_record::required("cursor", &LatestCursor::cursor));
//     }
//   };
//
// and then, in the record's .cpp, `json_text::read_record<LatestCursor>(reader)`,
// `json_text::read_body<LatestCursor>(body)` or `json_value::read_record<LatestCursor>(value)`.
//
// Presence rules (object form / array form):
//   required(key, &R::m)           absent: missing member / an array ending before it: wrong length
//   optional(key, &R::m)           absent: none / may be left off the end of the array
//   optional_positional(key, &R::m) absent: none / its element must be there (null gives none)
//   defaulted(key, &R::m, make)    absent or left off the end: make(); a present null goes to the
//                                  member's reader, which refuses it unless the reader takes null
// A record declared with `declare_with(FrameOptions{...}, ...)` narrows how its frame reads it
// (object form only; unknown members inside the nesting budget).
// Optional members hold a std::optional. The member reader (a codec) follows from the member's
// type: std::string, bool, std::uint16_t, std::uint32_t, std::uint64_t, std::optional<X>,
// std::vector<X>, a wire enum, `ErrorCode` and any declared record; a lenient or otherwise special
// reader is named explicitly, e.g. `json_record::optional<LenientU64>("size_bytes",
// &WorkspaceInfo::size_bytes)`.
//
// A codec is a type with `using Value = T;` and one or both of
//   static Result<T> from_text(json_text::Reader&);
//   static Result<T> from_value(nlohmann::json&);    // may move texts out of the value
// A record only needs the side it is read on. Records that carry secrets are declared with
// `declare_secret`: their failures name the JSON type of what was found, never the value.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "protocol/decode_error.h"
#include "protocol/error_code.h"
#include "protocol/wire_enum.h"

namespace protocol::json_text {
class Reader;
}  // namespace protocol::json_text

namespace protocol::json_record {

template <typename T>
using Result = std::expected<T, DecodeError>;

enum class Presence : std::uint8_t { Required, Optional, OptionalPositional, Defaulted };

template <typename R, typename T, typename C>
struct Member {
  using Record = R;
  using Value = T;
  using Codec = C;

  std::string_view key;
  T R::*field;
  Presence presence;
  T (*make_default)() = nullptr;

  // Whether the member has a value to take when the array form ends before it.
  constexpr bool has_default() const {
    return presence == Presence::Optional || presence == Presence::Defaulted;
  }
};

// How a record's frame reads it, beyond its members. The defaults fit the server's answers; a
// file of our own that must read the same way every time narrows them.
struct FrameOptions {
  // The array form is refused as the wrong type: the record is an object or nothing.
  bool object_only = false;
  // The value of an unknown member takes levels of the nesting budget as if it were read, so
  // the depth limit holds for the whole document and not only for the members read.
  bool unknown_in_budget = false;
};

// At most 64 members, so the "seen" marks of one record fit one word.
template <typename R, typename... Ms>
struct Declaration {
  static constexpr std::size_t kSize = sizeof...(Ms);
  static_assert(kSize > 0 && kSize <= 64, "a record has 1 to 64 members");
  static_assert((std::same_as<typename Ms::Record, R> && ...),
                "every member belongs to the record");

  std::string_view name;  // as the failures name the record: "struct <name>"
  bool secret;
  std::tuple<Ms...> members;
  std::array<std::string_view, kSize> keys;
  FrameOptions options;

  // The member's position in declaration order, or -1 for a key the record does not know.
  // Keys compare exactly: by length, then byte for byte.
  constexpr int position_of(std::string_view key) const {
    for (std::size_t i = 0; i < kSize; ++i) {
      if (keys[i] == key) return static_cast<int>(i);
    }
    return -1;
  }
};

template <typename R>
concept DeclaredRecord = requires {
  R::json_declaration();
};

// The record's declaration, evaluated once at compile time.
template <DeclaredRecord R>
inline constexpr auto declaration_of = R::json_declaration();

// "struct LatestCursor": what a record read from the wrong kind of value expected.
std::string struct_expectation(std::string_view name);
// "struct LatestCursor with 1 element", "struct WorkspaceInfo with 10 elements": what an array
// form that ends before a member without a default expected.
std::string struct_length_expectation(std::string_view name, std::size_t member_count);
// "1 element in sequence", "2 elements in sequence": what an array form with more elements than
// its record reads expected, where that is counted before the elements are read.
std::string sequence_length_expectation(std::size_t member_count);

namespace detail {

// Reached only while a declaration is evaluated at compile time, it makes that evaluation fail
// and so names the broken declaration in the compiler's message.
void declaration_has_an_empty_or_repeated_key();

template <typename R, typename... Ms>
constexpr Declaration<R, Ms...> make_declaration(std::string_view name, bool secret,
                                                 FrameOptions options, Ms... members) {
  std::array<std::string_view, sizeof...(Ms)> keys{members.key...};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].empty()) declaration_has_an_empty_or_repeated_key();
    for (std::size_t j = 0; j < i; ++j) {
      if (keys[i] == keys[j]) declaration_has_an_empty_or_repeated_key();
    }
  }
  return Declaration<R, Ms...>{name, secret, std::tuple<Ms...>{members...}, keys, options};
}

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsWireEnum : std::false_type {};
template <typename Def>
struct IsWireEnum<WireEnum<Def>> : std::true_type {};

}  // namespace detail

// Frame helpers shared by the text and the value path.
namespace detail {

// Calls `visit(member)` for the member at `position` (a member of the record) and gives its
// result.
template <typename D, typename F>
auto visit_member(const D& declaration, std::size_t position, F&& visit) {
  return [&]<std::size_t... Is>(std::index_sequence<Is...>) {
    decltype(visit(std::get<0>(declaration.members))) result{};
    ((position == Is ? (result = visit(std::get<Is>(declaration.members)), true) : false) || ...);
    return result;
  }
  (std::make_index_sequence<D::kSize>());
}

// Calls `visit(position, member)` for each member in declaration order while it gives true;
// true when every call did.
template <typename D, typename F>
bool each_member(const D& declaration, F&& visit) {
  return [&]<std::size_t... Is>(std::index_sequence<Is...>) {
    return (visit(Is, std::get<Is>(declaration.members)) && ...);
  }
  (std::make_index_sequence<D::kSize>());
}

// Gives an absent member its value (none, or its default); false for a required member.
template <typename R, typename M>
bool take_absent_value(const M& member, R& record) {
  switch (member.presence) {
    case Presence::Required:
      return false;
    case Presence::Optional:
    case Presence::OptionalPositional:
      // The factories give these rules only to members that hold a std::optional.
      if constexpr (IsOptional<typename M::Value>::value) {
        record.*(member.field) = std::nullopt;
        return true;
      } else {
        return false;
      }
    case Presence::Defaulted:
      record.*(member.field) = member.make_default();
      return true;
  }
  return false;
}

// After an object's members: gives every member not in `seen` its absent value, in declaration
// order, and names the first required one among them (none when there is none).
template <typename R, typename D>
std::optional<std::string_view> complete_absent(const D& declaration, std::uint64_t seen,
                                                R& record) {
  std::optional<std::string_view> missing;
  each_member(declaration, [&](std::size_t position, const auto& member) {
    if (seen & (std::uint64_t{1} << position)) return true;
    if (take_absent_value(member, record)) return true;
    missing = member.key;
    return false;
  });
  return missing;
}

}  // namespace detail

template <typename R, typename... Ms>
constexpr auto declare(std::string_view name, Ms... members) {
  return detail::make_declaration<R>(name, false, FrameOptions{}, members...);
}

// For records that carry tokens or other secrets.
template <typename R, typename... Ms>
constexpr auto declare_secret(std::string_view name, Ms... members) {
  return detail::make_declaration<R>(name, true, FrameOptions{}, members...);
}

// A record whose frame reads it with other options than the defaults.
template <typename R, typename... Ms>
constexpr auto declare_with(FrameOptions options, std::string_view name, Ms... members) {
  return detail::make_declaration<R>(name, false, options, members...);
}

// ---------------------------------------------------------------------------------------------
// The standard member readers. The text side of each is defined in protocol/json_text/record.h
// (or json_record.cpp), the value side in protocol/json_value/record.h (or json_record.cpp).

// A JSON text: "a string".
struct Text {
  using Value = std::string;
  static Result<std::string> from_text(json_text::Reader& reader);
  static Result<std::string> from_value(nlohmann::json& value);
};

// true or false: "a boolean".
struct Bool {
  using Value = bool;
  static Result<bool> from_text(json_text::Reader& reader);
  static Result<bool> from_value(nlohmann::json& value);
};

// An integer from 0 to 65535: "u16". Text side only: no server answer carries one.
struct U16 {
  using Value = std::uint16_t;
  static Result<std::uint16_t> from_text(json_text::Reader& reader);
};

// An integer from 0 to 4294967295: "u32".
struct U32 {
  using Value = std::uint32_t;
  static Result<std::uint32_t> from_text(json_text::Reader& reader);
  static Result<std::uint32_t> from_value(nlohmann::json& value);
};

// An integer from 0 to 18446744073709551615: "u64".
struct U64 {
  using Value = std::uint64_t;
  static Result<std::uint64_t> from_text(json_text::Reader& reader);
  static Result<std::uint64_t> from_value(nlohmann::json& value);
};

// null gives none; anything else is read by C.
template <typename C>
struct OptionalOf {
  using Value = std::optional<typename C::Value>;
  static Result<Value> from_text(json_text::Reader& reader);
  static Result<Value> from_value(nlohmann::json& value);
};

// A JSON array whose elements are all read by C, in order: "a sequence".
template <typename C>
struct ListOf {
  using Value = std::vector<typename C::Value>;
  static Result<Value> from_text(json_text::Reader& reader);
  static Result<Value> from_value(nlohmann::json& value);
};

// A JSON object whose member names are the keys and whose values are all read by C: "a map".
// On the text path a name given twice fails as a duplicate field, before its second value is
// looked at; a parsed value already kept the last of them. Keys are held in byte order.
template <typename C>
struct MapOf {
  using Value = std::map<std::string, typename C::Value>;
  static Result<Value> from_text(json_text::Reader& reader);
  static Result<Value> from_value(nlohmann::json& value);
};

// Any value, built whole within the nesting budget; null gives none. The base of lenient members,
// which take any JSON type and judge the value once it is whole.
struct AnyValue {
  using Value = std::optional<nlohmann::json>;
  static Result<Value> from_text(json_text::Reader& reader);
  static Result<Value> from_value(nlohmann::json& value);
};

// A nested record, in its object or array form.
template <DeclaredRecord R>
struct RecordOf {
  using Value = R;
  static Result<R> from_text(json_text::Reader& reader);
  static Result<R> from_value(nlohmann::json& value);
};

// A wire enum: a text naming the variant, or an object whose one member names it and holds
// null. A name outside the table gives the catch-all, or the unknown-variant failure.
template <typename E>
struct EnumOf {
  using Value = E;
  static Result<E> from_text(json_text::Reader& reader);
  static Result<E> from_value(nlohmann::json& value);
};

// How an enum's reader matches a name: the enum's table with its rule for a name outside it.
// A wire enum with a catch-all gives the catch-all; one without fails with the unknown-variant
// failure listing its names (the leniently spelt account type and the web-link kinds, whose
// unknown names the account reader passes over, included: that leniency belongs to the member
// readers of the account, which turn the failure into none). The server's error codes give
// `Unknown`.
template <typename E>
struct EnumNames;

template <typename Def>
struct EnumNames<WireEnum<Def>> {
  using E = WireEnum<Def>;
  static_assert(E::kRule != UnknownName::NotRead, "the enum is read from JSON");

  static Result<E> match(std::string_view name) {
    if constexpr (E::kRule == UnknownName::CatchAll) {
      return E::match_name(name);
    } else {
      if (const std::optional<E> found = E::find(name)) return *found;
      return std::unexpected(E::unknown_name_error(name));
    }
  }
};

template <>
struct EnumNames<ErrorCode> {
  static Result<ErrorCode> match(std::string_view name) { return ErrorCode::match_wire_name(name); }
};

// The reader a member gets when the declaration names none.
template <typename T>
struct DefaultCodec;

template <>
struct DefaultCodec<std::string> {
  using type = Text;
};
template <>
struct DefaultCodec<bool> {
  using type = Bool;
};
template <>
struct DefaultCodec<std::uint16_t> {
  using type = U16;
};
template <>
struct DefaultCodec<std::uint32_t> {
  using type = U32;
};
template <>
struct DefaultCodec<std::uint64_t> {
  using type = U64;
};
template <typename T>
struct DefaultCodec<std::optional<T>> {
  using type = OptionalOf<typename DefaultCodec<T>::type>;
};
template <typename T>
struct DefaultCodec<std::vector<T>> {
  using type = ListOf<typename DefaultCodec<T>::type>;
};
template <typename T>
struct DefaultCodec<std::map<std::string, T>> {
  using type = MapOf<typename DefaultCodec<T>::type>;
};
template <typename T>
requires DeclaredRecord<T>
struct DefaultCodec<T> {
  using type = RecordOf<T>;
};
template <typename T>
requires detail::IsWireEnum<T>::value struct DefaultCodec<T> {
  using type = EnumOf<T>;
};
template <>
struct DefaultCodec<ErrorCode> {
  using type = EnumOf<ErrorCode>;
};

namespace detail {

template <typename C, typename T>
using CodecFor = std::conditional_t<std::is_void_v<C>, DefaultCodec<T>, std::type_identity<C>>;

template <typename C, typename R, typename T>
constexpr auto make_member(std::string_view key, T R::*field, Presence presence,
                           T (*make_default)() = nullptr) {
  using Codec = typename CodecFor<C, T>::type;
  static_assert(std::same_as<typename Codec::Value, T>,
                "the member's reader must give the member's type");
  return Member<R, T, Codec>{key, field, presence, make_default};
}

}  // namespace detail

// The member factories; `C` names the member's reader where the default does not fit.
template <typename C = void, typename R, typename T>
constexpr auto required(std::string_view key, T R::*field) {
  return detail::make_member<C>(key, field, Presence::Required);
}

template <typename C = void, typename R, typename T>
constexpr auto optional(std::string_view key, T R::*field) {
  static_assert(detail::IsOptional<T>::value, "an optional member holds a std::optional");
  return detail::make_member<C>(key, field, Presence::Optional);
}

template <typename C = void, typename R, typename T>
constexpr auto optional_positional(std::string_view key, T R::*field) {
  static_assert(detail::IsOptional<T>::value, "an optional member holds a std::optional");
  return detail::make_member<C>(key, field, Presence::OptionalPositional);
}

template <typename C = void, typename R, typename T>
constexpr auto defaulted(std::string_view key, T R::*field,
                         std::type_identity_t<T> (*make_default)()) {
  return detail::make_member<C>(key, field, Presence::Defaulted, make_default);
}

}  // namespace protocol::json_record
