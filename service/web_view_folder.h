// The folder of the data folder where the desktop window's web view keeps its website data. It
// has a header of its own so that the window names it without pulling in anything of the remote
// wipe, whose clearing of the data folder keeps it.
#pragma once

#include <string_view>

namespace service {

inline constexpr std::string_view kWebViewDataFolder = "EBWebView";

}  // namespace service
