// Lower-case hexadecimal text of bytes: how content digests, temporary names built from node
// ids and other binary values are written wherever a text is needed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Two lower-case hexadecimal digits per byte, most significant first: {0x0a, 0xff} is "0aff".
std::string hex_lower(std::span<const std::uint8_t> bytes);
// The same for the bytes of a text (every byte, a NUL included).
std::string hex_lower(std::string_view bytes);

}  // namespace platform
