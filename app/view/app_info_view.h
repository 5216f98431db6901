// The application's facts and the user's settings as the page builds its first screen from
// them. A plain value; app_info fills it afresh at every call, each member with the default the
// page expects when the setting is absent. The proxy password itself is never part of it, only
// whether one is stored.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "protocol/wire_enums.h"

namespace app::view {

struct AppInfoView {
  std::string version;
  std::string language = "system";  // "it", "en" or "system"
  std::optional<std::string> server_url;
  std::optional<std::string> email;
  std::optional<std::string> local_root;  // a folder path; writing fails when it is not UTF-8
  std::optional<std::string> last_server_url;
  bool autostart = false;
  std::optional<std::string> update_version;
  std::string device_name;
  std::string channel = "stable";  // or "beta"
  bool notifications = true;
  std::string proxy_mode = "system";
  std::optional<std::string> proxy_url;
  std::map<std::string, std::string> links;  // help links by name
  std::string theme = "system";
  std::uint64_t bandwidth_up_kbps = 0;  // 0: no limit
  std::uint64_t bandwidth_down_kbps = 0;
  std::optional<std::string> proxy_host;
  std::optional<std::uint16_t> proxy_port;
  std::optional<std::string> proxy_user;
  bool proxy_has_password = false;
  bool notify_shares = true;
  bool notify_revoked = true;
  bool notify_conflicts = true;
  bool notify_errors = true;
  std::optional<std::int64_t> notify_snooze_until_ms;  // milliseconds since 1970
  bool welcome_shown = true;
  bool wiped = false;
  std::optional<std::int64_t> share_review_dismissed_ms;  // milliseconds since 1970
  std::string os{protocol::DeviceOs(protocol::DeviceOs::Linux).wire_name()};
  bool tray_available = true;
  bool keychain_missing = false;
  // "linux_package" and "preview" are always written as null: this native side never sends a
  // package name or asks the page to run on its sample data.

  friend bool operator==(const AppInfoView&, const AppInfoView&) = default;
};

}  // namespace app::view
