// What the shell builds the application from: the configuration record, the page's asset
// table, the window icon, the package's description and the access table. It is built once, on
// the start-up thread of its own, before any window exists, and holds no toolkit object: the
// icon is PNG bytes the shell turns into an image on its main thread.
#pragma once

#include <optional>
#include <string>

#include "app/access/access_table.h"
#include "app/assets/front_end_assets.h"
#include "app/core/embedded_config.h"
#include "app/core/version.h"

namespace app::app_context {

struct PackageInfo {
  std::string name;
  updates::SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  config::AppConfig config;
  const assets::FrontEndAssets* assets = nullptr;
  // The product's symbol as PNG bytes; none when the page carries no symbol, and the windows
  // then have no icon of their own.
  std::optional<std::string> window_icon_png;
  PackageInfo package;
  access::AccessTable access;
};

// The path of the symbol image among the page's files: "/assets/simbolo" followed by the build's
// content mark and ".png".
bool is_window_icon_path(std::string_view path);

// Reads no file and no setting; `assets` must outlive the context.
AppContext build(const assets::FrontEndAssets& assets);

}  // namespace app::app_context
