/*
 * Exercises the context builder on the real embedded page and on an empty one, then the icon path
 * rule alone. The first case ties the result to the product's constants, so a change of name,
 * package name or version has to be made here as well.
 */
#include "app/context/app_context.h"

#include <gtest/gtest.h>

namespace app::app_context {
namespace {
namespace context_app_context_test {

TEST(AppContext, HoldsTheConfigurationPageIconPackageAndAccess) {
  const assets::FrontEndAssets& page = assets::front_end_assets();
  const AppContext context = build(page);
  EXPECT_EQ(context.config, config::app_config());
  EXPECT_EQ(context.assets, &page);
  ASSERT_TRUE(context.window_icon_png.has_value());
  EXPECT_EQ(context.window_icon_png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(context.package.name, "Velucarta");
  EXPECT_EQ(context.package.version.text(), "1.7.3");
  // The package's version was parsed from the product constant, so this catches a configuration
  // record that names another release.
  EXPECT_EQ(context.package.version.text(), context.config.version);
  EXPECT_EQ(context.package.package_name, "desktop-app");
  EXPECT_EQ(context.package.authors, "");
  EXPECT_EQ(context.package.description, "");
  EXPECT_TRUE(access::well_formed(context.access));
}

TEST(AppContext, PageWithoutSymbolGivesNoIcon) {
  const assets::FrontEndAssets empty{};
  EXPECT_FALSE(build(empty).window_icon_png.has_value());
}

TEST(AppContext, IconIsTheSymbolImageAlone) {
  struct Case {
    const char* path;
    bool icon;
  };
  const Case cases[] = {
      {"/assets/simbolo-B2SJy_P2.png", true},     {"/assets/simbolo.png", true},
      {"/assets/simbolo-scuro-B2SJy.png", false}, {"/assets/simbolone-x.png", false},
      {"/assets/simbolo-B2SJy_P2.svg", false},    {"/assets/logo-dark-DSaPc218.png", false},
      {"/simbolo-B2SJy_P2.png", false},
  };
  // For example, "simbolone-x" leaves "ne-x" between prefix and suffix and fails on its first
  // character, while "-scuro-B2SJy" fails on its second hyphen.
  for (const Case& c : cases) EXPECT_EQ(is_window_icon_path(c.path), c.icon) << c.path;
}

}  // namespace context_app_context_test
}  // namespace
}  // namespace app::app_context
