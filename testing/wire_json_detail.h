// The machinery behind testing/wire_json.h: one writer per member type, the declared records
// walked member by member. Every overload is declared before the templates that call it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "protocol/account_status.h"
#include "protocol/error_code.h"
#include "protocol/ids.h"
#include "protocol/json_record.h"
#include "protocol/wire_enum.h"

namespace test_support::wire_detail {

using Json = nlohmann::ordered_json;

Json value_json(const std::string& text);
Json value_json(bool flag);
Json value_json(std::uint32_t number);
Json value_json(std::uint64_t number);
Json value_json(const protocol::ErrorCode& code);
Json value_json(const protocol::TenantRef& tenant);
Json value_json(const protocol::AccountGroup& group);
Json value_json(const protocol::OrgLogo& logo);
Json value_json(const std::vector<protocol::WebLink>& links);
Json value_json(const protocol::ModuleCounts& counts);

// The account members whose wire shape is not their record's: the review count inside an
// object, the workspace default as a word.
void account_members(const protocol::AccountStatus& status, Json& out);

template <class Tag>
Json value_json(const protocol::WrappedText<Tag>& text);
template <class Def>
Json value_json(const protocol::WireEnum<Def>& value);
template <class T>
Json value_json(const std::optional<T>& value);
template <class T>
Json value_json(const std::vector<T>& values);
template <protocol::json_record::DeclaredRecord R>
Json value_json(const R& record);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// An absent optional member is left out, except where its place must be kept (written null).
template <class R, class M>
void write_member(Json& out, const R& record, const M& member) {
  const auto& value = record.*(member.field);
  if constexpr (IsOptional<typename M::Value>::value) {
    if (!value && member.presence != protocol::json_record::Presence::OptionalPositional) return;
  }
  out[std::string(member.key)] = value_json(value);
}

template <protocol::json_record::DeclaredRecord R>
Json record_json(const R& record) {
  Json out = Json::object();
  std::apply([&](const auto&... member) { (write_member(out, record, member), ...); },
             protocol::json_record::declaration_of<R>.members);
  if constexpr (std::is_same_v<R, protocol::AccountStatus>) account_members(record, out);
  return out;
}

template <class Tag>
Json value_json(const protocol::WrappedText<Tag>& text) {
  return text.text();
}

// A catch-all variant without a text of its own is written as "unknown", which no table reads.
template <class Def>
Json value_json(const protocol::WireEnum<Def>& value) {
  const std::size_t ordinal = value.ordinal();
  if (ordinal < Def::kWireNames.size()) return std::string(Def::kWireNames[ordinal]);
  return "unknown";
}

template <class T>
Json value_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return value_json(*value);
}

template <class T>
Json value_json(const std::vector<T>& values) {
  Json out = Json::array();
  for (const auto& each : values) out.push_back(value_json(each));
  return out;
}

template <protocol::json_record::DeclaredRecord R>
Json value_json(const R& record) {
  return record_json(record);
}

}  // namespace test_support::wire_detail
