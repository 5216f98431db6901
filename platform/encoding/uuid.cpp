/*
 * Formats 16 bytes as version-4 UUID text and, for a fresh one, draws those bytes first. A
 * generator failure is passed on before any text is made.
 */
#include "platform/encoding/uuid.h"

#include <span>

#include "platform/encoding/hex.h"

namespace platform {

std::string uuid_v4_text(const std::array<std::uint8_t, 16>& bytes) {
  std::array<std::uint8_t, 16> marked = bytes;
  // Only the high nibble changes: 0x1a becomes 0x4a.
  marked[6] = static_cast<std::uint8_t>((marked[6] & 0x0F) | 0x40);
  // Only the top two bits change: 0xc0 becomes 0x80, 0xff becomes 0xbf.
  marked[8] = static_cast<std::uint8_t>((marked[8] & 0x3F) | 0x80);
  const std::span<const std::uint8_t> all{marked};
  std::string text;
  // 32 digits and 4 dashes.
  text.reserve(36);
  text += hex_lower(all.subspan(0, 4));
  text += '-';
  text += hex_lower(all.subspan(4, 2));
  text += '-';
  text += hex_lower(all.subspan(6, 2));
  text += '-';
  text += hex_lower(all.subspan(8, 2));
  text += '-';
  text += hex_lower(all.subspan(10, 6));
  return text;
}

std::expected<std::string, RandomError> new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = fill_random_bytes(bytes); !filled) {
    return std::unexpected(filled.error());
  }
  return uuid_v4_text(bytes);
}

}  // namespace platform
