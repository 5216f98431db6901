// Reading the `Command` the page sends with send_command, from its parsed value. A command is
// tagged by its member "command" (`service::kCommandNames`), in one of two forms:
//
//   {"command":"set_share_selected","id":"s1","selected":true}   the other members are its fields
//   ["set_share_selected","s1",true]                             its fields follow in order
//
// The tag is judged before any field: it must be a text naming one of the fifteen cases, or the
// failure says what was met, lists every name, or reports the tag missing. A case without
// fields then ignores every other member of the object form and refuses any element after the
// tag in the array form. A case with fields reads them as a record named after the case
// ("variant Command::SetShareSelected"): of the object form, members it does not know are
// dropped, and the first field missing in declaration order is named; of the array form, an
// element more than it has is refused by count before any element is read, and an element too
// few by the frame's length text. The protection settings of set_protection read the same way,
// as an object or an array of their three fields.
//
// Decoding only reads: what to do with the command is the caller's.
#pragma once

#include <nlohmann/json.hpp>

#include "protocol/json_value/readers.h"
#include "service/command.h"

namespace app::ipc {

// What a value that is neither an object nor an array expected.
inline constexpr std::string_view kExpectCommand = "internally tagged enum Command";
// What a tag that is not a text expected.
inline constexpr std::string_view kExpectCommandTag = "variant identifier";
// The tag member of both forms.
inline constexpr std::string_view kCommandTag = "command";

// `value` is taken over.
[[nodiscard]] protocol::json_value::Result<service::Command> command_from_value(
    nlohmann::json value);

}  // namespace app::ipc
