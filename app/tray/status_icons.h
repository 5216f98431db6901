// The five status icons: the product symbol alone, with a badge at the lower right (an orange
// dot while syncing, a grey pause sign, a red warning triangle) or faded. Each is drawn once as
// SVG and rasterised at the sizes tray hosts ask for, into the image form the tray protocol
// carries: ARGB32 pixels, each in network byte order (alpha, red, green, blue). The build does the
// rasterising; the program reads its result.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/tray/tray_model.h"

namespace app::tray {

inline constexpr std::array<int, 5> kIconSizes = {16, 22, 24, 32, 48};

struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;  // width * height * 4 bytes

  friend bool operator==(const Pixmap&, const Pixmap&) = default;
};

using IconImages = std::vector<Pixmap>;  // one per size of kIconSizes

// The SVG source of one icon.
std::string_view icon_svg(TrayIcon icon);

// The icons the tray shows: rasterised by the build (scripts/tray_icons) with `rasterise_icons`,
// so that the program never loads an SVG renderer for them.
std::array<IconImages, kTrayIconCount> prerendered_icons();
// Their pixels as the build wrote them: every icon in the order of `TrayIcon`, each at every size
// of kIconSizes, as `Pixmap::argb` holds them.
std::span<const std::uint8_t> prerendered_pixels();

// Rasterises every icon at every size; the error names the icon that did not decode.
std::expected<std::array<IconImages, kTrayIconCount>, std::string> rasterise_icons();
// One SVG at the given sizes.
std::expected<IconImages, std::string> rasterise_svg(std::string_view svg,
                                                     const std::vector<int>& sizes);

// Rows of RGB or RGBA bytes (`channels` 3 or 4, non-premultiplied, `rowstride` bytes a row) as
// ARGB32 in network byte order; RGB counts as opaque.
std::vector<std::uint8_t> argb_from_rgba(const std::uint8_t* pixels, int width, int height,
                                         int rowstride, int channels);

}  // namespace app::tray
