// The first step of a command body that takes arguments: decode them as declared, or answer the
// invoke with the argument error, so the body never runs on arguments it cannot read.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "app/commands/dispatcher.h"

namespace app::commands {

// The decoded arguments, or none once the invoke was rejected with the argument error.
template <typename List>
auto take_args(Call& call, const List& list)
    -> std::optional<std::remove_cvref_t<decltype(*ipc::decode_args(call.args, list))>> {
  auto args = ipc::decode_args(call.args, list);
  if (!args) {
    call.resolver.reject(args.error().json());
    return std::nullopt;
  }
  return std::move(*args);
}

}  // namespace app::commands
