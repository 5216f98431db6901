/*
 * Parses an invoke's arguments once, when it is built, so that every later lookup is a plain map
 * search.
 */
#include "app/ipc/invocation.h"

#include <utility>

#include "protocol/json_value/parse.h"

namespace app::ipc {

Invocation::Invocation(std::string command, bool bytes_payload, nlohmann::json::object_t arguments)
    : command_(std::move(command)),
      bytes_payload_(bytes_payload),
      arguments_(std::move(arguments)) {}

Invocation Invocation::with_json(std::string command, std::string_view arguments) {
  nlohmann::json::object_t members;
  if (auto parsed = protocol::json_value::parse_body(arguments); parsed && parsed->is_object()) {
    // get_ref throws on a value of another type, so the is_object() check has to come first.
    members = std::move(parsed->get_ref<nlohmann::json::object_t&>());
  }
  return Invocation(std::move(command), false, std::move(members));
}

Invocation Invocation::with_bytes(std::string command) {
  return Invocation(std::move(command), true, {});
}

const nlohmann::json* Invocation::find(std::string_view key) const {
  const auto found = arguments_.find(key);
  if (found == arguments_.end()) return nullptr;
  // Points into this invoke's own map and must not outlive it.
  return &found->second;
}

}  // namespace app::ipc
