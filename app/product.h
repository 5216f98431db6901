// What names this product to the desktop: its display name, the application identifier (the
// single-instance name on the session bus and the keychain's service name, so it must stay a
// valid D-Bus name), the folder name under the user's base folders, and the version, which lives
// once in the service layer because the server client sends it too.
#pragma once

#include <string_view>

#include "service/app_version.h"

namespace app::product {

inline constexpr std::string_view kName = "Velucarta";
inline constexpr std::string_view kAppId = "com.velucarta.Velucarta";
inline constexpr std::string_view kFolderName = "velucarta";
inline constexpr std::string_view kVersion = ::service::kAppVersion;

}  // namespace app::product
