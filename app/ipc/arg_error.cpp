/*
 * Builds the rejection text for a bad argument by wrapping the reason chosen from the problem's
 * variant in the common prefix, and encodes that text as a JSON string on request.
 */
#include "app/ipc/arg_error.h"

#include <fmt/format.h>

#include "protocol/compact_json.h"

namespace app::ipc {
namespace {

std::string reason(std::string_view command, std::string_view key, const ArgProblem& problem) {
  if (std::holds_alternative<MissingKey>(problem)) {
    return fmt::format("command {} missing required key {}", command, key);
  }
  if (std::holds_alternative<BytesPayload>(problem)) {
    return fmt::format(
        "command {} expected a value for key {} but the IPC call used a bytes payload", command,
        key);
  }
  // Only DecodeError is left of the variant's three alternatives; a fourth one without its own
  // branch above would make std::get throw here.
  return std::get<protocol::DecodeError>(problem).message();
}

}  // namespace

std::string ArgError::json() const {
  std::string out;
  protocol::append_compact_text(out, text);
  return out;
}

ArgError arg_error(std::string_view command, std::string_view key, const ArgProblem& problem) {
  return ArgError{fmt::format("invalid args `{}` for command `{}`: {}", key, command,
                              reason(command, key, problem))};
}

}  // namespace app::ipc
