// The version of this build, as the client sends it and compares it with the server's minimum.
#pragma once

#include <string_view>

namespace service {

inline constexpr std::string_view kAppVersion = "1.7.3";

}  // namespace service
