/*
 * Assembles the start-up record: most parts are copied in, while the asset table is kept by
 * address. The icon search lets the path rule pick one entry and serves it through the asset
 * server. A version that does not parse or an access table that breaks its rules stops the program
 * here, before the context is returned.
 */
#include "app/context/app_context.h"

#include "app/assets/serve_asset.h"
#include "app/core/product.h"
#include "platform/check.h"

namespace app::app_context {

bool is_window_icon_path(std::string_view path) {
  constexpr std::string_view kPrefix = "/assets/simbolo";
  constexpr std::string_view kSuffix = ".png";
  // No tail of the prefix can begin the suffix, so a path passing both tests has at least 15 + 4
  // characters and the length subtraction below cannot wrap.
  if (!path.starts_with(kPrefix) || !path.ends_with(kSuffix)) return false;
  // "simbolo.png" or "simbolo-<mark>.png", never "simbolo-scuro-<mark>.png" or a sibling name.
  const std::string_view middle =
      path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
  if (middle.empty()) return true;
  if (middle.front() != '-') return false;
  return middle.find('-', 1) == std::string_view::npos;
}

AppContext build(const assets::FrontEndAssets& assets) {
  AppContext context;
  context.config = config::app_config();
  context.assets = &assets;
  for (const assets::AssetEntry& entry : assets.entries) {
    if (!is_window_icon_path(entry.path)) continue;
    assets::AssetResponse icon = assets::serve_asset(assets, entry.path);
    if (icon.status == 200) context.window_icon_png = std::move(icon.body);
    // The first matching entry decides: if serving it gives another status than 200, the icon
    // stays none and later entries are not tried.
    break;
  }
  auto version = updates::parse_version(product::kVersion);
  // The version is a constant of this build; one that does not read is a broken build.
  CHECK(version.has_value(), "the program's version does not read as a version");
  context.package = PackageInfo{
      .name = std::string(product::kName),
      .version = *std::move(version),
      .authors = "",
      .description = "",
      .package_name = std::string(config::kPackageName),
  };
  context.access = access::build_table();
  CHECK(access::well_formed(context.access), "the access table breaks its rules");
  return context;
}

}  // namespace app::app_context
