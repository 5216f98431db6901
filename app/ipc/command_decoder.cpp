/*
 * Turns a parsed JSON value into a `service::Command`, accepting either an object with a tag
 * member or an array whose first element is the tag. `command_from_value` separates the tag from
 * the rest, `tag_from_value` turns it into a position in the name table, and `read_tagged` uses
 * that position to choose the variant alternative that `read_case` then builds. Names and
 * alternatives must therefore stand in the same order. Cases with data are read through records
 * that derive from them and declare their JSON fields. The tag is settled before any field is
 * read, so a bad tag is reported whatever the fields hold.
 */
#include "app/ipc/command_decoder.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "protocol/json_record.h"
#include "protocol/json_value/record.h"

namespace app::ipc {
namespace {

namespace json_record = protocol::json_record;
namespace json_value = protocol::json_value;
using json_value::Result;
using protocol::DecodeError;
using Cases = service::CommandCases;

// The records below derive from the service's own types, so each field is declared once, in
// service/command.h, and the decoded record is the case itself once sliced back to its base.
// This turns a pointer to a field of the base into one of the record.
template <typename Record, typename Base, typename T>
constexpr T Record::*own(T Base::*field) {
  // C++ converts a pointer to a base member into one of a derived class implicitly, so no cast is
  // needed. Writing `&F::id` would not do instead, because its type still names the class that
  // declares the field.
  return field;
}

struct ProtectionFields : service::ProtectionSettings {
  static constexpr auto json_declaration() {
    using F = ProtectionFields;
    using B = service::ProtectionSettings;
    return json_record::declare<F>(
        "ProtectionSettings",
        json_record::required("delete_threshold", own<F>(&B::delete_threshold)),
        json_record::required("confirm_deletes", own<F>(&B::confirm_deletes)),
        json_record::required("exclusions", own<F>(&B::exclusions)));
  }
};

// `decltype` of the declaration may carry const or a reference, which is stripped to reach the
// static `kSize`.
template <typename Record>
constexpr std::size_t kFieldCount =
    std::remove_cvref_t<decltype(json_record::declaration_of<Record>)>::kSize;

// The array form, whose surplus is counted before any element is read: the frame alone would
// read the elements first and word a surplus its own way.
template <typename Record>
Result<Record> read_fields_array(nlohmann::json::array_t elements) {
  // Only a surplus is caught here; an array that is too short goes on to `read_record_array`. For
  // a command the tag is already gone, so a record with two fields refuses three remaining
  // elements and reports the length as 3.
  if (elements.size() > kFieldCount<Record>) {
    return std::unexpected(DecodeError::invalid_length(
        elements.size(), json_record::sequence_length_expectation(kFieldCount<Record>)));
  }
  return json_value::read_record_array<Record>(std::move(elements));
}

// The protection settings as the member "protection" of set_protection.
struct ProtectionReader {
  using Value = service::ProtectionSettings;

  // Takes the value by mutable reference and moves its container out, so the caller must not rely
  // on its contents afterwards. The lambda, called on the spot, joins the object, array and
  // mismatch branches into one result with a single error path.
  static Result<Value> from_value(nlohmann::json& value) {
    Result<ProtectionFields> fields = [&]() -> Result<ProtectionFields> {
      if (value.is_object()) {
        return json_value::read_record_object<ProtectionFields>(
            std::move(value.get_ref<nlohmann::json::object_t&>()));
      }
      if (value.is_array()) {
        return read_fields_array<ProtectionFields>(
            std::move(value.get_ref<nlohmann::json::array_t&>()));
      }
      return std::unexpected(DecodeError::invalid_type(
          json_value::found_value(value),
          json_record::struct_expectation(json_record::declaration_of<ProtectionFields>.name)));
    }();
    if (!fields) return std::unexpected(std::move(fields.error()));
    // Slices the record back to the service's type. The record adds no data members, so nothing is
    // lost.
    return Value(std::move(*fields));
  }
};

// Each case with fields, and the record that reads it, paired by `record_for` (only ever named
// in decltype).

struct ResolveMassChangeFields : Cases::ResolveMassChange {
  static constexpr auto json_declaration() {
    using F = ResolveMassChangeFields;
    using C = Cases::ResolveMassChange;
    return json_record::declare<F>("variant Command::ResolveMassChange",
                                   json_record::required("id", own<F>(&C::id)),
                                   json_record::required("accept", own<F>(&C::accept)));
  }
};
// The overload is picked by the pointer type, and `type_identity` carries the record's type
// without building one. A new case with fields needs both a record and an overload like this;
// without the overload `read_case` does not compile for it.
inline std::type_identity<ResolveMassChangeFields> record_for(const Cases::ResolveMassChange*) {
  return {};
}

struct SetSelectionFields : Cases::SetSelection {
  static constexpr auto json_declaration() {
    using F = SetSelectionFields;
    using C = Cases::SetSelection;
    return json_record::declare<F>("variant Command::SetSelection",
                                   json_record::required("online_only", own<F>(&C::online_only)),
                                   json_record::required("workspaces", own<F>(&C::workspaces)));
  }
};
inline std::type_identity<SetSelectionFields> record_for(const Cases::SetSelection*) { return {}; }

struct SetWorkspaceSelectedFields : Cases::SetWorkspaceSelected {
  static constexpr auto json_declaration() {
    using F = SetWorkspaceSelectedFields;
    using C = Cases::SetWorkspaceSelected;
    return json_record::declare<F>("variant Command::SetWorkspaceSelected",
                                   json_record::required("id", own<F>(&C::id)),
                                   json_record::required("selected", own<F>(&C::selected)));
  }
};
inline std::type_identity<SetWorkspaceSelectedFields> record_for(
    const Cases::SetWorkspaceSelected*) {
  return {};
}

struct SetShareSelectedFields : Cases::SetShareSelected {
  static constexpr auto json_declaration() {
    using F = SetShareSelectedFields;
    using C = Cases::SetShareSelected;
    return json_record::declare<F>("variant Command::SetShareSelected",
                                   json_record::required("id", own<F>(&C::id)),
                                   json_record::required("selected", own<F>(&C::selected)));
  }
};
inline std::type_identity<SetShareSelectedFields> record_for(const Cases::SetShareSelected*) {
  return {};
}

struct SetPleskBackupSelectedFields : Cases::SetPleskBackupSelected {
  static constexpr auto json_declaration() {
    using F = SetPleskBackupSelectedFields;
    using C = Cases::SetPleskBackupSelected;
    return json_record::declare<F>("variant Command::SetPleskBackupSelected",
                                   json_record::required("selected", own<F>(&C::selected)));
  }
};
inline std::type_identity<SetPleskBackupSelectedFields> record_for(
    const Cases::SetPleskBackupSelected*) {
  return {};
}

struct PleskBackupChoiceFields : Cases::PleskBackupChoice {
  static constexpr auto json_declaration() {
    using F = PleskBackupChoiceFields;
    using C = Cases::PleskBackupChoice;
    return json_record::declare<F>("variant Command::PleskBackupChoice",
                                   json_record::required("keep", own<F>(&C::keep)));
  }
};
inline std::type_identity<PleskBackupChoiceFields> record_for(const Cases::PleskBackupChoice*) {
  return {};
}

struct SetProtectionFields : Cases::SetProtection {
  static constexpr auto json_declaration() {
    using F = SetProtectionFields;
    using C = Cases::SetProtection;
    // Names `ProtectionReader` explicitly, so the nested value goes through its object and array
    // forms. The outer record counts one field, however many the settings have.
    return json_record::declare<F>(
        "variant Command::SetProtection",
        json_record::required<ProtectionReader>("protection", own<F>(&C::protection)));
  }
};
inline std::type_identity<SetProtectionFields> record_for(const Cases::SetProtection*) {
  return {};
}

struct ResolveUploadGuardFields : Cases::ResolveUploadGuard {
  static constexpr auto json_declaration() {
    using F = ResolveUploadGuardFields;
    using C = Cases::ResolveUploadGuard;
    return json_record::declare<F>("variant Command::ResolveUploadGuard",
                                   json_record::required("resume", own<F>(&C::resume)));
  }
};
inline std::type_identity<ResolveUploadGuardFields> record_for(const Cases::ResolveUploadGuard*) {
  return {};
}

// What a command holds beside its tag.
struct Held {
  // Tells which of the two containers below is in use; the other stays empty.
  bool is_map = true;
  nlohmann::json::object_t members;  // the object form, the tag taken out
  nlohmann::json::array_t elements;  // the array form, after the tag
};

// Builds one alternative and moves the contents out of `held`, so it may run just once for a given
// `held`.
template <typename Case>
Result<service::Command> read_case(Held& held) {
  // A case without data members has no record, and this branch keeps `record_for` from being
  // looked up for it. In the array form anything after the tag is an error: one extra element is
  // reported as length 1 where 0 is expected. In the object form the remaining members are not
  // looked at.
  if constexpr (std::is_empty_v<Case>) {
    if (!held.is_map && !held.elements.empty()) {
      return std::unexpected(DecodeError::invalid_length(
          held.elements.size(), json_record::sequence_length_expectation(0)));
    }
    return service::Command(Case{});
  } else {
    using Fields = typename decltype(record_for(static_cast<const Case*>(nullptr)))::type;
    // Catches an overload paired with the wrong record, since the slice below needs `Case` as its
    // base.
    static_assert(std::is_base_of_v<Case, Fields>);
    Result<Fields> fields = held.is_map
                                ? json_value::read_record_object<Fields>(std::move(held.members))
                                : read_fields_array<Fields>(std::move(held.elements));
    if (!fields) return std::unexpected(std::move(fields.error()));
    return service::Command(Case(std::move(*fields)));
  }
}

Result<service::Command> read_tagged(std::size_t tag, Held& held) {
  return [&]<std::size_t... Is>(std::index_sequence<Is...>) {
    // The error is a starting value that survives if no index equals the tag. The fold over `||`
    // then tries the indexes in order: for tag 2, indexes 0 and 1 give false, index 2 assigns the
    // command and gives true through the comma operator, and the rest are skipped. That turns a
    // run-time number into a compile-time alternative and reads `held` once.
    Result<service::Command> command =
        std::unexpected(DecodeError::custom("no command case for the tag"));
    ((tag == Is ? (command = read_case<std::variant_alternative_t<Is, Cases::Variant>>(held), true)
                : false) ||
     ...);
    return command;
  }
  (std::make_index_sequence<service::Command::kCaseCount>());
}

// The tag's position in the name table.
Result<std::size_t> tag_from_value(const nlohmann::json& value) {
  if (!value.is_string()) {
    return std::unexpected(
        DecodeError::invalid_type(json_value::found_value(value), std::string(kExpectCommandTag)));
  }
  const auto& name = value.get_ref<const std::string&>();
  // An exact, case-sensitive match. The index returned doubles as the variant index in
  // `read_tagged`.
  for (std::size_t i = 0; i < service::kCommandNames.size(); ++i) {
    if (service::kCommandNames[i] == name) return i;
  }
  return std::unexpected(DecodeError::unknown_variant(name, service::kCommandNames));
}

}  // namespace

// Takes the value by copy or move because it is taken apart below.
Result<service::Command> command_from_value(nlohmann::json value) {
  Held held;
  // The starting error covers two inputs at once: an object without the tag member and an empty
  // array.
  Result<std::size_t> tag = std::unexpected(DecodeError::missing_field(std::string(kCommandTag)));
  if (value.is_object()) {
    auto& members = value.get_ref<nlohmann::json::object_t&>();
    if (const auto found = members.find(kCommandTag); found != members.end()) {
      tag = tag_from_value(found->second);
      // The tag is read first, as erasing destroys it. It has to go before the members are moved
      // on, or the record would meet a key that is not one of its fields.
      members.erase(found);
    }
    held.members = std::move(members);
  } else if (value.is_array()) {
    auto& elements = value.get_ref<nlohmann::json::array_t&>();
    held.is_map = false;
    if (!elements.empty()) {
      tag = tag_from_value(elements.front());
      // The check for an empty array above makes `begin() + 1` valid. An array of a tag, "a" and
      // true leaves "a" and true.
      held.elements.assign(std::make_move_iterator(elements.begin() + 1),
                           std::make_move_iterator(elements.end()));
    }
  } else {
    return std::unexpected(
        DecodeError::invalid_type(json_value::found_value(value), std::string(kExpectCommand)));
  }
  if (!tag) return std::unexpected(std::move(tag.error()));
  return read_tagged(*tag, held);
}

}  // namespace app::ipc
