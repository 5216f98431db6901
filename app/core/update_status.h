// What the update check and the front end share: the state of the checks as the front end reads
// it, and the update the last successful check left ready to install. The check fills both; the
// application state holds them, each behind its own lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/update_error.h"
#include "protocol/wire_enum.h"

namespace app::updates {

struct UpdateResultDef {
  enum Value : std::uint8_t { Never, UpToDate, Available, Failed };
  static constexpr std::array<std::string_view, 4> kWireNames{"never", "up_to_date", "available",
                                                              "failed"};
  static constexpr protocol::UnknownName kUnknownName = protocol::UnknownName::NotRead;
};
using UpdateResult = protocol::WireEnum<UpdateResultDef>;

// Before the setup step prepares it, every member is absent, empty or false; the front end then
// reads an empty result and an empty channel.
struct UpdateStatus {
  bool enabled = false;                    // a usable updater key exists
  bool checking = false;                   // a check is running
  std::optional<std::int64_t> last_check;  // end of the last check, ms since 1970
  std::optional<UpdateResult> result;
  std::optional<std::string> version;        // the release found, in normal form
  std::map<std::string, std::string> notes;  // its notes per language
  std::optional<UpdateChannel> channel;      // the channel setting at the last check or setup
  bool manual = false;                       // the release can only be announced, not installed

  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// The update the desktop shell's updater prepared for the verified release.
struct PendingUpdate {
  std::string version;    // normal form
  std::string url;        // the verified package URL
  std::string signature;  // the verified package signature text
  std::string target;     // the platform key it was found under

  friend bool operator==(const PendingUpdate&, const PendingUpdate&) = default;
};

}  // namespace app::updates

namespace app::view {

// The status as the front end reads it: `enabled`, `checking`, `last_check`, `result`,
// `version`, `notes`, `channel`, `manual` in this order; `last_check` and `version` null when
// absent, `notes` always an object.
nlohmann::ordered_json write_update_status(const updates::UpdateStatus& status);

}  // namespace app::view
