// The system credential store as the page sees it: whether it answers, and whether the signed-in
// account's session is kept in it or only in this process's memory; and how an attempt to repair
// it ended. Plain values, written by the command answers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "app/core/encodings.h"
#include "protocol/wire_enum.h"

namespace app::view {

struct KeychainStateDef {
  enum Value : std::uint8_t { Ok, NoService, NoCollection, Locked, Unknown };
  static constexpr std::array<std::string_view, 5> kWireNames{"ok", "no_service", "no_collection",
                                                              "locked", "unknown"};
  static constexpr protocol::UnknownName kUnknownName = protocol::UnknownName::NotRead;
};
using KeychainState = protocol::WireEnum<KeychainStateDef>;

struct KeychainStatusView {
  KeychainState state = KeychainState::Unknown;
  // False only while the signed-in account's session is held in memory alone; true without an
  // account.
  bool saved = true;

  friend bool operator==(const KeychainStatusView&, const KeychainStatusView&) = default;
};

struct KeychainFixOutcomeDef {
  enum Value : std::uint8_t { Done, Dismissed, TimedOut, Failed };
  static constexpr std::array<std::string_view, 4> kWireNames{"done", "dismissed", "timed_out",
                                                              "failed"};
  static constexpr protocol::UnknownName kUnknownName = protocol::UnknownName::NotRead;
};
using KeychainFixOutcome = protocol::WireEnum<KeychainFixOutcomeDef>;

// The state's wire name as a JSON string.
Json write_keychain_state(KeychainState state);

}  // namespace app::view
