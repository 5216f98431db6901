/*
 * Checks UUID text in two ways: exact results for given bytes, and the general shape for random
 * ones, where no exact result can be known. The shape check is a helper that is itself tested, on
 * the table's expected texts and on three malformed ones. The last test makes the generator fail
 * and expects an error instead of a UUID.
 */
#include "platform/encoding/uuid.h"

#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/encoding/failing_random_for_tests.h"

namespace {
namespace encoding_uuid_test {

// 8-4-4-4-12 lower-case hex digits, version nibble 4, variant nibble 8, 9, a or b.
bool is_v4_text(const std::string& text) {
  // Must come first: the fixed positions 14 and 19 read below rely on this length.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Groups of 8, 4, 4 and 4 digits, each followed by a dash: 8, then 8+1+4 = 13, then 18 and 23.
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    const bool hex_digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (dash_place ? c != '-' : !hex_digit) return false;
  }
  // Position 14 is the high nibble of byte 6 and position 19 that of byte 8, the two places
  // uuid_v4_text marks.
  return text[14] == '4' && std::string_view{"89ab"}.find(text[19]) != std::string_view::npos;
}

TEST(Uuid, TextFromGivenBytesSetsVersionAndVariant) {
  struct Case {
    std::array<std::uint8_t, 16> bytes;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "00000000-0000-4000-8000-000000000000"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff},
       "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e,
        0x0f},
       "00010203-0405-4607-8809-0a0b0c0d0e0f"},
      // Version and variant bits already set stay as they are.
      {{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef, 0xa1, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd,
        0xef},
       "12345678-9abc-4def-a123-456789abcdef"},
      // A version 1 nibble and the Microsoft variant are overwritten.
      {{0xc0, 0xff, 0xee, 0x00, 0x00, 0x00, 0x1a, 0xbc, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x01},
       "c0ffee00-0000-4abc-8000-000000000001"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::uuid_v4_text(c.bytes), c.expected);
    EXPECT_TRUE(is_v4_text(c.expected));
  }
  // Each of these three breaks one rule only: version 1, variant nibble c, an upper-case digit.
  EXPECT_FALSE(is_v4_text("00000000-0000-1000-8000-000000000000"));
  EXPECT_FALSE(is_v4_text("00000000-0000-4000-c000-000000000000"));
  EXPECT_FALSE(is_v4_text("00000000-0000-4000-8000-00000000000A"));
}

TEST(Uuid, FreshOnesAreWellFormedAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto uuid = platform::new_uuid_v4();
    ASSERT_TRUE(uuid.has_value()) << uuid.error().message;
    EXPECT_TRUE(is_v4_text(*uuid)) << *uuid;
    seen.insert(*uuid);
  }
  // The set drops duplicates, so a full count means that no two were equal.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, GeneratorFailureGivesNoUuid) {
  platform::testing_support::FailingRandom failing;
  const auto uuid = platform::new_uuid_v4();
  ASSERT_FALSE(uuid.has_value());
  EXPECT_FALSE(uuid.error().message.empty());
}

}  // namespace encoding_uuid_test
}  // namespace
