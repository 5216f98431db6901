/*
 * Pins hex_lower to two lower-case digits per byte, in input order with the high nibble first. A
 * table covers short inputs, one test runs through all 256 byte values, and the last passes text
 * instead of byte containers.
 */
#include "platform/encoding/hex.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {
namespace encoding_hex_test {

TEST(HexLower, Table) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string expected;
  };
  const Case cases[] = {
      {{}, ""},
      {{0x00}, "00"},
      {{0x0a, 0xff}, "0aff"},
      {{0x00, 0x01, 0x7f, 0x80, 0xab, 0xcd, 0xef, 0x10}, "00017f80abcdef10"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::hex_lower(c.bytes), c.expected);
  }
}

TEST(HexLower, EveryByteValueInOrder) {
  std::array<std::uint8_t, 256> all{};
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i] = static_cast<std::uint8_t>(i);
  }
  const std::string text = platform::hex_lower(all);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  // Byte i lands at characters 2i and 2i+1, so offset 18 is byte 9: the step from digits to
  // letters.
  EXPECT_EQ(text.substr(18, 6), "090a0b");
  EXPECT_EQ(text.substr(504), "fcfdfeff");
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << "lower case only";
}

TEST(HexLower, TextBytesIncludingNulAndHighBytes) {
  // The explicit length 3 keeps the bytes after the NUL; a view of the bare literal would end at
  // "A".
  EXPECT_EQ(platform::hex_lower(std::string_view{"A\0\xff", 3}), "4100ff");
  EXPECT_EQ(platform::hex_lower(std::string{"node-1"}), "6e6f64652d31");
  EXPECT_EQ(platform::hex_lower(std::string_view{}), "");
}

}  // namespace encoding_hex_test
}  // namespace
