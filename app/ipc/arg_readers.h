// One reader per kind of command argument: each looks its key up in the invoke and gives the
// value the command's body receives, or the argument error that rejects the invoke. A required
// argument that is absent, or any argument of an invoke that carried bytes, is rejected with its
// own reason; an optional one that is absent or null is none. A value of the wrong JSON type, or
// out of the kind's range, is rejected with the member reader's sentence:
//
//   text, optional text     a string; "" stays a present text       ("a string")
//   flag, optional flag     true or false                            ("a boolean")
//   count                   an integer from 0 to 2^64-1              ("u64")
//   port                    an integer from 0 to 65535               ("u16")
//   optional time           an integer from -2^63 to 2^63-1, in ms   ("i64")
//   text list               an array of strings, in order            ("a sequence", "a string")
//   selection map           an object of booleans, ordered by name   ("a map", "a boolean")
//   path                    a string without NUL                     ("a string")
//   web-link kind, two-factor method
//                           a name, or an object of one member named so whose value is null
//   command                 a `Command` (app/ipc/command_decoder.h)
//
// A number with a fraction or an exponent is the wrong type for every integer kind, even when
// whole; a negative count or port, or one above its range, is a wrong value. A path holding NUL
// is a wrong value: the system calls the path reaches would stop at the NUL and name another
// file. Texts are taken as they came, neither trimmed nor case-folded. Reading changes nothing,
// the invoke included.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc/arg_error.h"
#include "app/ipc/invocation.h"
#include "protocol/wire_enums.h"
#include "service/command.h"

namespace app::ipc {

// What a path holding NUL expected.
inline constexpr std::string_view kExpectPath = "a path without NUL";

[[nodiscard]] ArgResult<std::string> text_arg(const Invocation& invocation, std::string_view key);
[[nodiscard]] ArgResult<std::optional<std::string>> optional_text_arg(const Invocation& invocation,
                                                                      std::string_view key);
[[nodiscard]] ArgResult<bool> flag_arg(const Invocation& invocation, std::string_view key);
[[nodiscard]] ArgResult<std::optional<bool>> optional_flag_arg(const Invocation& invocation,
                                                               std::string_view key);
[[nodiscard]] ArgResult<std::uint64_t> count_arg(const Invocation& invocation,
                                                 std::string_view key);
[[nodiscard]] ArgResult<std::uint16_t> port_arg(const Invocation& invocation, std::string_view key);
[[nodiscard]] ArgResult<std::optional<std::int64_t>> optional_time_arg(const Invocation& invocation,
                                                                       std::string_view key);
[[nodiscard]] ArgResult<std::vector<std::string>> text_list_arg(const Invocation& invocation,
                                                                std::string_view key);
[[nodiscard]] ArgResult<std::map<std::string, bool>> selection_map_arg(const Invocation& invocation,
                                                                       std::string_view key);
[[nodiscard]] ArgResult<std::filesystem::path> path_arg(const Invocation& invocation,
                                                        std::string_view key);
[[nodiscard]] ArgResult<protocol::WebLinkKind> web_link_kind_arg(const Invocation& invocation,
                                                                 std::string_view key);
[[nodiscard]] ArgResult<protocol::TwoFactorMethod> two_factor_method_arg(
    const Invocation& invocation, std::string_view key);
[[nodiscard]] ArgResult<service::Command> command_arg(const Invocation& invocation,
                                                      std::string_view key);

}  // namespace app::ipc
