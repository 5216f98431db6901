// The build's table of icon pixels (scripts/tray_icons) cut into the icons and sizes it holds.
#include <cstddef>

#include "app/tray/status_icons.h"
#include "platform/check.h"

namespace app::tray {

// Walks the table with one running offset, so the order of icons and sizes must match the one it
// was written in. One icon takes (256 + 484 + 576 + 1024 + 2304) * 4 = 18576 bytes, five take
// 92880.
std::array<IconImages, kTrayIconCount> prerendered_icons() {
  const std::span<const std::uint8_t> pixels = prerendered_pixels();
  std::array<IconImages, kTrayIconCount> icons;
  std::size_t at = 0;
  for (IconImages& images : icons) {
    for (const int size : kIconSizes) {
      const std::size_t length =
          static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4;
      // Has to come before the iterators below are formed past the offset.
      CHECK(at + length <= pixels.size(), "the build's icon table is shorter than its icons");
      const auto first = pixels.begin() + static_cast<std::ptrdiff_t>(at);
      images.push_back(
          Pixmap{size, size,
                 std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(length))});
      at += length;
    }
  }
  CHECK(at == pixels.size(), "the build's icon table is longer than its icons");
  return icons;
}

}  // namespace app::tray
