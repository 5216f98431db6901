#include "platform/encoding/base64.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/encoding/random.h"

namespace {
namespace encoding_base64_test {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Decodes to exactly every character of the standard alphabet, in order.
const std::vector<std::uint8_t> kAlphabetBytes = {
    0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8b, 0x30, 0xd3, 0x8f, 0x41, 0x14, 0x93, 0x51,
    0x55, 0x97, 0x61, 0x96, 0x9b, 0x71, 0xd7, 0x9f, 0x82, 0x18, 0xa3, 0x92, 0x59, 0xa7, 0xa2, 0x9a,
    0xab, 0xb2, 0xdb, 0xaf, 0xc3, 0x1c, 0xb3, 0xd3, 0x5d, 0xb7, 0xe3, 0x9e, 0xbb, 0xf3, 0xdf, 0xbf};

TEST(Base64, EncodesTheRfc4648Vectors) {
  struct Case {
    std::string input;
    std::string standard;
    std::string url_unpadded;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "-_8"},  // where the two alphabets differ
      {std::string{"\0\0\0", 3}, "AAAA", "AAAA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::base64_encode(c.input), c.standard) << c.input;
    EXPECT_EQ(platform::base64url_encode_unpadded(c.input), c.url_unpadded) << c.input;
    EXPECT_EQ(platform::base64_encode(bytes(c.input)), c.standard) << c.input;
    EXPECT_EQ(platform::base64url_encode_unpadded(bytes(c.input)), c.url_unpadded) << c.input;
  }
}

TEST(Base64, EncodesTheWholeAlphabet) {
  EXPECT_EQ(platform::base64_encode(kAlphabetBytes),
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
  EXPECT_EQ(platform::base64url_encode_unpadded(kAlphabetBytes),
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
}

TEST(Base64, DecodesStrictly) {
  using platform::Base64Error;
  struct Case {
    std::string text;
    std::expected<std::vector<std::uint8_t>, Base64Error> expected;
  };
  const auto fail = [](Base64Error error) { return std::unexpected(error); };
  const Case cases[] = {
      {"", bytes("")},
      {"Zg==", bytes("f")},
      {"Zm8=", bytes("fo")},
      {"Zm9v", bytes("foo")},
      {"Zm9vYg==", bytes("foob")},
      {"Zm9vYmE=", bytes("fooba")},
      {"Zm9vYmFy", bytes("foobar")},
      {"+/8=", bytes("\xfb\xff")},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", kAlphabetBytes},
      // Length: padding left out or cut short.
      {"Zg", fail(Base64Error::BadLength)},
      {"Zg=", fail(Base64Error::BadLength)},
      {"Zm9vY", fail(Base64Error::BadLength)},
      {"Zm9v\n", fail(Base64Error::BadLength)},
      // Characters outside the standard alphabet.
      {"-_8=", fail(Base64Error::BadCharacter)},  // URL-safe text is not standard Base64
      {"Zm9\n", fail(Base64Error::BadCharacter)},
      {"Zm 9", fail(Base64Error::BadCharacter)},
      {"Zm9vYm\r\n", fail(Base64Error::BadCharacter)},
      {std::string{"Zm\09", 4}, fail(Base64Error::BadCharacter)},
      {"Zm9\xc3", fail(Base64Error::BadCharacter)},
      // Padding anywhere but at the end, or too much of it.
      {"Zg=a", fail(Base64Error::BadPadding)},
      {"Z===", fail(Base64Error::BadPadding)},
      {"====", fail(Base64Error::BadPadding)},
      {"=Zg=", fail(Base64Error::BadPadding)},
      {"Zg==Zg==", fail(Base64Error::BadPadding)},
      // Bits past the last byte must be zero, so each value has only one text.
      {"Zh==", fail(Base64Error::NonZeroTrailingBits)},
      {"Zm9=", fail(Base64Error::NonZeroTrailingBits)},
      {"Zm//", bytes("\x66\x6f\xff")},  // no trailing bits in a full group
      {"////", bytes("\xff\xff\xff")},
      {"/w==", bytes("\xff")},
      {"//==", fail(Base64Error::NonZeroTrailingBits)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::base64_decode(c.text), c.expected) << testing::PrintToString(c.text);
  }
}

TEST(Base64, RandomValuesOfEveryLengthRoundTrip) {
  for (std::size_t length = 0; length <= 70; ++length) {
    const auto value = platform::random_bytes(length);
    ASSERT_TRUE(value.has_value());
    const std::string text = platform::base64_encode(*value);
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(platform::base64_decode(text), *value) << text;
    const std::string url = platform::base64url_encode_unpadded(*value);
    EXPECT_EQ(url.find('='), std::string::npos);
    EXPECT_EQ(url.size(), (length * 4 + 2) / 3);
  }
}

}  // namespace encoding_base64_test
}  // namespace
