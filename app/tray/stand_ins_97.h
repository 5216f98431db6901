// Stand-ins for the openers the tray's menu calls and the link work builds: the web archive's
// page, one address opened once, and the synced folder. Each keeps the interface its owner
// declares.
#pragma once

#include <string_view>

#include "app/app.h"

namespace app::links {
// Whether the text is an http or https address with a host.
bool parse_http_url(std::string_view text);
// Here: opens nothing and answers false.
bool open_web_page(const App& app, std::string_view page);
// Here: hands the address to the desktop's opener; false when it does not parse.
bool open_url_once(const App& app, std::string_view url);
}  // namespace app::links

namespace app::commands {
// Opens the settings' synced root in the file manager; nothing without one.
void open_folder_body(const App& app);
}  // namespace app::commands
