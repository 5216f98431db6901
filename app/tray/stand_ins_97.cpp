/*
 * Checks web addresses by their text and passes accepted ones to the application's shell, which
 * also opens the synced folder.
 */
#include "app/tray/stand_ins_97.h"

#include <string>

#include "app/settings/settings.h"
#include "app/shell.h"

namespace app::links {

bool parse_http_url(std::string_view text) {
  for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
    if (text.starts_with(scheme)) {
      const std::string_view rest = text.substr(scheme.size());
      // An empty host is refused by looking at the first character after the scheme; blanks and
      // line breaks are refused anywhere in the rest.
      return !rest.empty() && rest.front() != '/' && rest.front() != ':' &&
             rest.find_first_of(" \t\r\n") == std::string_view::npos;
    }
  }
  return false;
}

bool open_web_page(const App&, std::string_view) { return false; }

bool open_url_once(const App& app, std::string_view url) {
  if (!parse_http_url(url)) return false;
  app.shell().open_url(std::string(url), {});
  return true;
}

}  // namespace app::links

namespace app::commands {

void open_folder_body(const App& app) {
  // The settings are loaded at each call, so a changed root takes effect at once.
  if (auto root = Settings::load(app).local_root) app.shell().open_folder(*root, {});
}

}  // namespace app::commands
