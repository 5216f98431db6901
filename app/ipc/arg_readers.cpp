/*
 * Decodes single command arguments out of an invoke. The public readers only pair a value type
 * with a function that reads it from JSON; required_arg or optional_arg does the rest. Both first
 * ask present for the raw value, then let read_present decode a copy, and a failure at either step
 * comes back as an ArgError naming the command and key. No state is kept between calls.
 */
#include "app/ipc/arg_readers.h"

#include <utility>

#include "app/ipc/command_decoder.h"
#include "protocol/json_value/enum_reader.h"
#include "protocol/json_value/readers.h"
#include "protocol/json_value/record.h"

namespace app::ipc {
namespace {

namespace json_record = protocol::json_record;
namespace json_value = protocol::json_value;
using json_value::Result;
using protocol::DecodeError;

// A plain function pointer, so a reader can be a library function, a template instance or one of
// the local functions below. The reference is not const because a reader may move the content out
// of the value.
template <typename T>
using ValueReader = Result<T> (*)(nlohmann::json&);

// The argument's value, or why there is none to read.
std::expected<const nlohmann::json*, ArgError> present(const Invocation& invocation,
                                                       std::string_view key, bool optional) {
  // Tested before the key is looked up and whatever `optional` says, so a bytes payload rejects an
  // optional argument too instead of passing for an absent one.
  if (invocation.bytes_payload()) {
    return std::unexpected(arg_error(invocation.command(), key, BytesPayload{}));
  }
  const nlohmann::json* value = invocation.find(key);
  if (value == nullptr && !optional) {
    return std::unexpected(arg_error(invocation.command(), key, MissingKey{}));
  }
  // Null only for an absent optional key. A key whose value is JSON null gives a valid pointer to
  // that null. The pointer leads into the invocation, so it must not outlive it.
  return value;
}

template <typename T>
ArgResult<T> read_present(const Invocation& invocation, std::string_view key,
                          const nlohmann::json& found, ValueReader<T> read) {
  // The reader takes its value over; the invoke keeps what the page sent.
  nlohmann::json value = found;
  Result<T> decoded = read(value);
  // The DecodeError becomes the third alternative of ArgProblem here, which puts the prefix in
  // front of the reader's sentence.
  if (!decoded) return std::unexpected(arg_error(invocation.command(), key, decoded.error()));
  return std::move(*decoded);
}

template <typename T>
ArgResult<T> required_arg(const Invocation& invocation, std::string_view key, ValueReader<T> read) {
  auto found = present(invocation, key, false);
  if (!found) return std::unexpected(std::move(found.error()));
  // The first star opens the expected, the second follows the pointer, which cannot be null since
  // present was told the key is required. A JSON null still arrives here and is left to the reader
  // to refuse.
  return read_present(invocation, key, **found, read);
}

template <typename T>
ArgResult<std::optional<T>> optional_arg(const Invocation& invocation, std::string_view key,
                                         ValueReader<T> read) {
  auto found = present(invocation, key, true);
  if (!found) return std::unexpected(std::move(found.error()));
  // The pointer test has to come first, as is_null would otherwise be called through a null
  // pointer for an absent key.
  if (*found == nullptr || (*found)->is_null()) return std::optional<T>();
  // A value that is there but does not decode rejects the invoke; it is not treated as none. An
  // optional flag holding "yes" is an error.
  auto value = read_present(invocation, key, **found, read);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

// Reads a string first, so a number fails as a wrong type, and only then looks for NUL. A text
// such as "a", NUL, "b" is a wrong value, and the whole text goes into the error.
Result<std::filesystem::path> read_path(nlohmann::json& value) {
  Result<std::string> text = json_value::read_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  if (text->find('\0') != std::string::npos) {
    return std::unexpected(DecodeError::invalid_value(
        protocol::FoundValue::string(std::move(*text)), std::string(kExpectPath)));
  }
  return std::filesystem::path(std::move(*text));
}

// Fits command_from_value to the ValueReader signature. What is moved from is read_present's copy,
// not the invoke's own value.
Result<service::Command> read_command(nlohmann::json& value) {
  return command_from_value(std::move(value));
}

}  // namespace

ArgResult<std::string> text_arg(const Invocation& invocation, std::string_view key) {
  return required_arg<std::string>(invocation, key, json_value::read_string);
}

ArgResult<std::optional<std::string>> optional_text_arg(const Invocation& invocation,
                                                        std::string_view key) {
  return optional_arg<std::string>(invocation, key, json_value::read_string);
}

ArgResult<bool> flag_arg(const Invocation& invocation, std::string_view key) {
  return required_arg<bool>(invocation, key, json_value::read_bool);
}

ArgResult<std::optional<bool>> optional_flag_arg(const Invocation& invocation,
                                                 std::string_view key) {
  return optional_arg<bool>(invocation, key, json_value::read_bool);
}

ArgResult<std::uint64_t> count_arg(const Invocation& invocation, std::string_view key) {
  return required_arg<std::uint64_t>(invocation, key, json_value::read_u64);
}

ArgResult<std::uint16_t> port_arg(const Invocation& invocation, std::string_view key) {
  // The range check is read_u16's: 65535 is taken and 65536 comes back as an error, so nothing is
  // narrowed here.
  return required_arg<std::uint16_t>(invocation, key, json_value::read_u16);
}

ArgResult<std::optional<std::int64_t>> optional_time_arg(const Invocation& invocation,
                                                         std::string_view key) {
  return optional_arg<std::int64_t>(invocation, key, json_value::read_i64);
}

ArgResult<std::vector<std::string>> text_list_arg(const Invocation& invocation,
                                                  std::string_view key) {
  // One bad element rejects the whole list: ["a",5] gives the error for the 5 and no partial list.
  return required_arg<std::vector<std::string>>(invocation, key,
                                                json_value::read_list<json_record::Text>);
}

ArgResult<std::map<std::string, bool>> selection_map_arg(const Invocation& invocation,
                                                         std::string_view key) {
  // The std::map sorts by name, so {"w2":true,"w1":false} is walked as w1, then w2, whatever order
  // the page sent.
  return required_arg<std::map<std::string, bool>>(
      invocation, key, json_record::MapOf<json_record::Bool>::from_value);
}

ArgResult<std::filesystem::path> path_arg(const Invocation& invocation, std::string_view key) {
  return required_arg<std::filesystem::path>(invocation, key, read_path);
}

ArgResult<protocol::WebLinkKind> web_link_kind_arg(const Invocation& invocation,
                                                   std::string_view key) {
  return required_arg<protocol::WebLinkKind>(invocation, key,
                                             json_value::enum_from_value<protocol::WebLinkKind>);
}

ArgResult<protocol::TwoFactorMethod> two_factor_method_arg(const Invocation& invocation,
                                                           std::string_view key) {
  return required_arg<protocol::TwoFactorMethod>(
      invocation, key, json_value::enum_from_value<protocol::TwoFactorMethod>);
}

ArgResult<service::Command> command_arg(const Invocation& invocation, std::string_view key) {
  return required_arg<service::Command>(invocation, key, read_command);
}

}  // namespace app::ipc
