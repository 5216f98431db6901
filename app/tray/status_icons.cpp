/*
 * Holds the status icons as SVG text and turns them into ARGB pixels. rasterise_icons asks
 * icon_svg for each source in index order and rasterise_svg decodes it once per size with
 * gdk-pixbuf, handing the decoded rows to argb_from_rgba. The first failure ends the whole run
 * with an error, so a caller gets either a full set or none.
 */
#include "app/tray/status_icons.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace app::tray {

namespace {

// The symbol sits in the upper left of a square canvas so that a badge fits at the lower right
// without covering its base.
#define VELUCARTA_SYMBOL                                      \
  R"svg(<path fill="#fc5e00" d="M98 4L184 110L98 110Z"/>)svg" \
  R"svg(<path fill="#c94800" d="M88 22L88 110L14 110Z"/>)svg" \
  R"svg(<path fill="#a93c00" d="M6 120L186 120L160 149L32 149Z"/>)svg"
// A macro rather than a constant, because only adjacent string literals are joined by the compiler
// into one constexpr text.
#define VELUCARTA_SVG_OPEN \
  R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 192 192" width="192" height="192">)svg"

// The shift by 20 moves the symbol down: its lowest edge, 149, lands at 169 of the 192 units.
constexpr std::string_view kLogo =
    VELUCARTA_SVG_OPEN R"svg(<g transform="translate(0 20)">)svg" VELUCARTA_SYMBOL "</g></svg>";
constexpr std::string_view kSyncing = VELUCARTA_SVG_OPEN
    R"svg(<g transform="translate(0 20)">)svg" VELUCARTA_SYMBOL
    "</g>"
    R"svg(<circle cx="150" cy="150" r="40" fill="#ff9500" stroke="#ffffff" stroke-width="10"/>)svg"
    "</svg>";
constexpr std::string_view kFaded = VELUCARTA_SVG_OPEN
    R"svg(<g transform="translate(0 20)" opacity="0.4">)svg" VELUCARTA_SYMBOL "</g></svg>";
// The two bars cover 128 to 143 and 157 to 172, so they lie evenly about the badge's centre at
// 150.
constexpr std::string_view kPaused = VELUCARTA_SVG_OPEN
    R"svg(<g transform="translate(0 20)">)svg" VELUCARTA_SYMBOL
    "</g>"
    R"svg(<circle cx="150" cy="150" r="42" fill="#6e6e6e" stroke="#ffffff" stroke-width="8"/>)svg"
    R"svg(<rect x="128" y="128" width="15" height="44" fill="#ffffff"/>)svg"
    R"svg(<rect x="157" y="128" width="15" height="44" fill="#ffffff"/>)svg"
    "</svg>";
constexpr std::string_view kWarning = VELUCARTA_SVG_OPEN
    R"svg(<g transform="translate(0 20)">)svg" VELUCARTA_SYMBOL
    "</g>"
    R"svg(<path d="M150 100L194 188L106 188Z" fill="#d71920" stroke="#ffffff" stroke-width="8" )svg"
    R"svg(stroke-linejoin="round"/>)svg"
    R"svg(<rect x="144" y="128" width="12" height="32" fill="#ffffff"/>)svg"
    R"svg(<rect x="144" y="166" width="12" height="12" fill="#ffffff"/>)svg"
    "</svg>";

#undef VELUCARTA_SVG_OPEN
#undef VELUCARTA_SYMBOL

}  // namespace

std::string_view icon_svg(TrayIcon icon) {
  switch (icon) {
    case TrayIcon::Logo:
      return kLogo;
    case TrayIcon::Syncing:
      return kSyncing;
    case TrayIcon::Faded:
      return kFaded;
    case TrayIcon::Paused:
      return kPaused;
    case TrayIcon::Warning:
      return kWarning;
  }
  // Reached only by a value outside the enumeration.
  return kLogo;
}

std::vector<std::uint8_t> argb_from_rgba(const std::uint8_t* pixels, int width, int height,
                                         int rowstride, int channels) {
  std::vector<std::uint8_t> argb;
  // Four bytes a pixel leave this function even when three come in.
  argb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    // Rows are found by rowstride, not by width times channels, because a row may end in padding.
    // Widening before the multiplication keeps the offset out of int arithmetic.
    const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * rowstride;
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      argb.push_back(channels == 4 ? p[3] : 0xff);
      argb.push_back(p[0]);
      argb.push_back(p[1]);
      argb.push_back(p[2]);
    }
  }
  return argb;
}

// Each size gets a loader of its own and is drawn from the vector source, not scaled from another
// size's pixels.
std::expected<IconImages, std::string> rasterise_svg(std::string_view svg,
                                                     const std::vector<int>& sizes) {
  IconImages images;
  for (int size : sizes) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("svg", &error);
    if (loader == nullptr) {
      return std::unexpected(std::string(error != nullptr ? error->message : "no SVG loader"));
    }
    // The size has to be set before the first write, as the loader fixes it while it reads the
    // image.
    gdk_pixbuf_loader_set_size(loader, size, size);
    const bool written = gdk_pixbuf_loader_write(
        loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), &error);
    // The loader is closed even after a failed write. It then gets no error pointer, since GLib
    // forbids setting an error that is already set, and the write's message is kept.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    // The loader owns this pixbuf, so its pixels must be copied before the loader is released at
    // the end of the pass.
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf == nullptr) {
      return std::unexpected(
          std::string(error != nullptr ? error->message : "the image did not decode"));
    }
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    // argb_from_rgba reads one byte a channel and takes anything but four channels as RGB, so
    // other formats must stop here.
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4)) {
      return std::unexpected("the image has an unexpected pixel format");
    }
    images.push_back(Pixmap{width, height,
                            argb_from_rgba(gdk_pixbuf_read_pixels(pixbuf), width, height,
                                           gdk_pixbuf_get_rowstride(pixbuf), channels)});
  }
  return images;
}

std::expected<std::array<IconImages, kTrayIconCount>, std::string> rasterise_icons() {
  std::array<IconImages, kTrayIconCount> all;
  const std::vector<int> sizes(kIconSizes.begin(), kIconSizes.end());
  for (std::size_t i = 0; i < kTrayIconCount; ++i) {
    // The cast relies on the values of TrayIcon running from 0 to kTrayIconCount - 1 without a
    // gap.
    auto images = rasterise_svg(icon_svg(static_cast<TrayIcon>(i)), sizes);
    if (!images) {
      return std::unexpected("icona di stato " + std::to_string(i) + ": " + images.error());
    }
    all[i] = std::move(*images);
  }
  return all;
}

}  // namespace app::tray
