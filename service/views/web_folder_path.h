// Where a remote folder opens in the archive's web application, as a path below its address.
// The web application names a folder by its numeric id followed by "|", padded to 10 characters
// with the letters of "padding" and written in standard Base64 without its trailing "=". Anything
// that is not such an id (empty, "0", or holding any character but the ASCII digits) opens the
// archive's start page instead.
#pragma once

#include <string>
#include <string_view>

namespace service {

inline constexpr std::string_view kWebDrivePath = "/drive";

std::string web_folder_path(std::string_view folder_id);

}  // namespace service
