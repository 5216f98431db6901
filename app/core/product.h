// What names this product to the desktop: its display name, the application identifier (the
// single-instance name on the session bus and the keychain's service name, so it must stay a
// valid D-Bus name), the icon name in the desktop's icon theme (the package installs it, and the
// desktop entry names it), the folder name under the user's base folders, and the version, which lives
// once in the service layer because the server client sends it too; and the product's own web
// addresses: the domains whose pages the application opens without asking anyone, the download
// page, the built-in guide and the links of the about page.
#pragma once

#include <array>
#include <string_view>

#include "service/app_version.h"

namespace app::product {

inline constexpr std::string_view kName = "Velucarta";
inline constexpr std::string_view kAppId = "com.velucarta.Velucarta";
inline constexpr std::string_view kIconName = "velucarta";
inline constexpr std::string_view kFolderName = "velucarta";
inline constexpr std::string_view kVersion = ::service::kAppVersion;

// Lower case, in this order: the product's, the hosting brand's and the maker's domain.
inline constexpr std::array<std::string_view, 3> kBuiltInDomains{"velucarta.it", "brontel.it",
                                                                 "lumeridia.it"};
// The product's web site, on the product's domain.
inline constexpr std::string_view kWebsiteUrl = "https://www.velucarta.it";
inline constexpr std::string_view kDownloadPageUrl = "https://www.velucarta.it/download";
// The general guide of the desktop application, for when no server can give its own.
inline constexpr std::string_view kGuideUrl = "https://www.velucarta.it/guida/app-desktop";

}  // namespace app::product
