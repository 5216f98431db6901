/*
 * Checks the pixel conversion on small hand-made buffers, then the icons themselves by rasterising
 * the SVG sources. The icon tests look at sizes, single pixels and alpha values, and compare the
 * build's table with a fresh rasterising. They need an SVG loader for gdk-pixbuf where they run.
 */
#include "app/tray/status_icons.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace app::tray {
namespace {
namespace tray_status_icons_test {

TEST(StatusIconPixels, RgbaRowsBecomeArgbInNetworkOrder) {
  // Two rows of two pixels, with two bytes of padding after each row.
  const std::vector<std::uint8_t> rgba = {1, 2,  3,  4,  5,  6,  7,  8,  0, 0,
                                          9, 10, 11, 12, 13, 14, 15, 16, 0, 0};
  // The rowstride is 10, not 8: were the padding read as pixels, the second row would begin with
  // zeros.
  EXPECT_EQ(argb_from_rgba(rgba.data(), 2, 2, 10, 4),
            (std::vector<std::uint8_t>{4, 1, 2, 3, 8, 5, 6, 7, 12, 9, 10, 11, 16, 13, 14, 15}));
  const std::vector<std::uint8_t> rgb = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(argb_from_rgba(rgb.data(), 2, 1, 6, 3),
            (std::vector<std::uint8_t>{255, 1, 2, 3, 255, 4, 5, 6}));
}

std::uint8_t alpha_at(const Pixmap& image, int x, int y) {
  // Alpha is the first byte of each pixel, so the pixel's offset is the alpha's offset.
  return image.argb[static_cast<std::size_t>((y * image.width + x) * 4)];
}
std::uint8_t max_alpha(const Pixmap& image) {
  std::uint8_t best = 0;
  for (std::size_t i = 0; i < image.argb.size(); i += 4) best = std::max(best, image.argb[i]);
  return best;
}

TEST(StatusIcons, EveryIconDecodesAtEverySizeAndShowsItsBadge) {
  const auto icons = rasterise_icons();
  // Stops the test here, because the lines below dereference the result.
  ASSERT_THAT(icons, testing_support::IsOk());
  for (std::size_t i = 0; i < kTrayIconCount; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ((*icons)[i].size(), kIconSizes.size());
    for (std::size_t s = 0; s < kIconSizes.size(); ++s) {
      const Pixmap& image = (*icons)[i][s];
      EXPECT_EQ(image.width, kIconSizes[s]);
      EXPECT_EQ(image.height, kIconSizes[s]);
      EXPECT_EQ(image.argb.size(), static_cast<std::size_t>(image.width * image.height * 4));
    }
  }
  const auto& at32 = [&](TrayIcon icon) -> const Pixmap& {
    // Index 3 of kIconSizes is 32.
    return (*icons)[static_cast<std::size_t>(icon)][3];
  };
  // Where the badge sits, each badged icon differs from the plain logo.
  const auto pixel = [](const Pixmap& image, int x, int y) {
    const auto at = image.argb.begin() + (y * image.width + x) * 4;
    return std::vector<std::uint8_t>(at, at + 4);
  };
  for (TrayIcon badged : {TrayIcon::Syncing, TrayIcon::Paused, TrayIcon::Warning}) {
    // At 32 pixels one pixel spans 192 / 32 = 6 units, so pixel 25 covers 150 to 156 both ways,
    // which lies inside each badge.
    EXPECT_NE(pixel(at32(badged), 25, 25), pixel(at32(TrayIcon::Logo), 25, 25))
        << static_cast<int>(badged);
  }
  // Pixel 31 covers 186 to 192, below the symbol's lowest edge at 169.
  EXPECT_EQ(alpha_at(at32(TrayIcon::Logo), 31, 31), 0) << "the logo leaves the corner free";
  EXPECT_EQ(max_alpha(at32(TrayIcon::Logo)), 255);
  // An opacity of 0.4 gives about 0.4 * 255 = 102.
  EXPECT_LT(max_alpha(at32(TrayIcon::Faded)), 128);
}

// The tray shows the build's table: it must be the SVG's rasterising, icon by icon and size by
// size, not a stale or misaligned copy.
TEST(StatusIcons, TheBuildsIconsAreTheSvgRasterised) {
  const auto rasterised = rasterise_icons();
  ASSERT_THAT(rasterised, testing_support::IsOk());
  const auto prerendered = prerendered_icons();
  for (std::size_t i = 0; i < kTrayIconCount; ++i) {
    ASSERT_EQ(prerendered[i].size(), kIconSizes.size()) << "icon " << i;
    for (std::size_t s = 0; s < kIconSizes.size(); ++s) {
      // Compares width, height and every byte, so a table shifted by one icon or size fails too.
      EXPECT_EQ(prerendered[i][s], (*rasterised)[i][s]) << "icon " << i << " at " << kIconSizes[s];
    }
  }
}

TEST(StatusIcons, AnImageThatDoesNotDecodeIsAnError) {
  // The first text is cut off within its opening tag, the second is no markup at all.
  EXPECT_FALSE(rasterise_svg("<svg", {16}).has_value());
  EXPECT_FALSE(rasterise_svg("not an image", {16}).has_value());
}

}  // namespace tray_status_icons_test
}  // namespace
}  // namespace app::tray
